# Which objects of the library hold packed-integer SIMD instructions
# (x86-64): only the SIMD kernels' (src/util/kernels/sse2.cpp,
# sse2_escapes.cpp and ssse3.cpp) when the kernels are built, none at all
# with -DPLAINCGI_SIMD=OFF.  Run by CTest
# as
#   cmake -DOBJDUMP=objdump -DOBJECT_DIR=dir -DSIMD=ON|OFF -P simd_objects.cmake
# Counted: the integer arithmetic, compare, logic, shift, shuffle and
# mask instructions of SSE2 and later (VEX forms too); not the moves and
# unpacks a compiler uses to copy 16 bytes, nor pxor of a register with
# itself, its way of making a zero.
if(NOT OBJDUMP OR NOT OBJECT_DIR OR NOT DEFINED SIMD)
  message(FATAL_ERROR "usage: -DOBJDUMP=... -DOBJECT_DIR=... -DSIMD=ON|OFF")
endif()
file(GLOB_RECURSE objects "${OBJECT_DIR}/*.o")
if(NOT objects)
  message(FATAL_ERROR "no objects under ${OBJECT_DIR}")
endif()
set(packed "v?p(add|sub|cmp|movmsk|sad|min|max|avg|mul|madd|and|or|xor|sll|srl|sra|shuf|ack|align|test|blend|sign|abs|hadd|hsub)[a-z0-9]*")
set(faults "")
foreach(object ${objects})
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${object}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${object}")
  endif()
  string(REGEX MATCHALL "\t${packed}[ \t][^\n]*" found "${listing}")
  set(count 0)
  foreach(instruction ${found})
    # pxor %xmmN,%xmmN (or vpxor %xmmN,%xmmN,%xmmN): a zero.
    if(instruction MATCHES "^\tv?pxor[ \t]+(%[xyz]mm[0-9]+),(%[xyz]mm[0-9]+)(,(%[xyz]mm[0-9]+))?[ \t]*$")
      if(CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2 AND
         (NOT CMAKE_MATCH_4 OR CMAKE_MATCH_4 STREQUAL CMAKE_MATCH_1))
        continue()
      endif()
    endif()
    math(EXPR count "${count} + 1")
    if(count LESS_EQUAL 4)
      string(STRIP "${instruction}" shown)
      string(APPEND examples "\n    ${shown}")
    endif()
  endforeach()
  if(count EQUAL 0)
    continue()
  endif()
  if(SIMD AND object MATCHES "/src/util/kernels/(sse2|sse2_escapes|ssse3)\\.cpp\\.o$")
    message(STATUS "${count} packed-integer instructions in ${object}")
  else()
    string(APPEND faults "\n  ${object}: ${count}, such as${examples}")
  endif()
  set(examples "")
endforeach()
if(faults)
  if(SIMD)
    message(FATAL_ERROR "packed-integer SIMD outside the SIMD kernels:${faults}")
  else()
    message(FATAL_ERROR "packed-integer SIMD in a PLAINCGI_SIMD=OFF build:${faults}")
  endif()
endif()
list(LENGTH objects checked)
message(STATUS "${checked} objects checked")
