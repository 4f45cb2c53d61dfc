# Checks the shared library's dynamic interface against the public header:
#   - the defined dynamic symbols are exactly the functions and data objects
#     the header declares with PLAINCGI_API (functions as code, data as
#     data), nothing more and nothing less;
#   - the NEEDED entries are only libc and GLib (no C++ run-time, no libgcc_s,
#     no libm);
#   - the SONAME is libplaincgi.so.0.
# Run as: cmake -DLIBRARY=<libplaincgi.so> -DHEADER=<plaincgi.h> -P this-file
cmake_minimum_required(VERSION 3.20)

foreach(var LIBRARY HEADER)
  if(NOT DEFINED ${var} OR NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${var} must name an existing file (got '${${var}}')")
  endif()
endforeach()

find_program(NM_TOOL NAMES nm)
find_program(READELF_TOOL NAMES readelf)
if(NOT NM_TOOL OR NOT READELF_TOOL)
  message(FATAL_ERROR "nm and readelf (binutils) are needed")
endif()

# Runs a tool and hands back its standard output; any failure ends the test.
function(run_tool out)
  execute_process(COMMAND ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${status}): ${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# --- What the header declares ---------------------------------------------

include(${CMAKE_CURRENT_LIST_DIR}/header_code.cmake)
plaincgi_header_code("${HEADER}" code)

# A declaration runs from PLAINCGI_API to the first "(" (a function) or
# ";" (a data object, "@" in the code); the name is the identifier just
# before that.
set(declared_functions "")
set(declared_data "")
string(REGEX MATCHALL "PLAINCGI_API[^@(]*[@(]" declarations "${code}")
foreach(declaration IN LISTS declarations)
  if(NOT declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*([@(])$")
    message(FATAL_ERROR "cannot read the declaration '${declaration}'")
  endif()
  if(CMAKE_MATCH_2 STREQUAL "(")
    list(APPEND declared_functions ${CMAKE_MATCH_1})
  else()
    list(APPEND declared_data ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT declared_functions OR NOT declared_data)
  message(FATAL_ERROR "found no PLAINCGI_API functions or data in ${HEADER}")
endif()

# --- The dynamic section and the exported symbols --------------------------

# A build instrumented by the sanitizers needs their run-time libraries and
# exports their bookkeeping symbols; those are not part of the interface.
set(sanitizer_runtime "^lib(a|ub|t|l|hwa)san\\.so")
set(sanitizer_symbols "^__(odr_asan|asan|ubsan|tsan|lsan|sancov)")

set(problems "")
run_tool(dynamic ${READELF_TOOL} -d "${LIBRARY}")
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_lines "${dynamic}")
set(needed "")
set(instrumented FALSE)
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${line}")
  list(APPEND needed ${library})
  if(library MATCHES "${sanitizer_runtime}")
    set(instrumented TRUE)
  elseif(NOT library MATCHES "^(libc\\.so\\.[0-9]+|libglib-2\\.0\\.so\\.[0-9]+)$")
    string(APPEND problems "\n  needs a library other than libc and GLib: ${library}")
  endif()
endforeach()
if(NOT needed)
  string(APPEND problems "\n  no NEEDED entries found (expected libc and GLib)")
endif()
if(dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
  if(NOT CMAKE_MATCH_1 STREQUAL "libplaincgi.so.0")
    string(APPEND problems "\n  SONAME is ${CMAKE_MATCH_1}, not libplaincgi.so.0")
  endif()
else()
  string(APPEND problems "\n  no SONAME")
endif()

run_tool(symbols ${NM_TOOL} -D --defined-only "${LIBRARY}")
string(REPLACE "\n" ";" symbol_lines "${symbols}")
set(exported_functions "")
set(exported_data "")
set(exported_other "")
foreach(line IN LISTS symbol_lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    message(FATAL_ERROR "cannot read the nm line '${line}'")
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(instrumented AND name MATCHES "${sanitizer_symbols}")
    continue()
  endif()
  if(type MATCHES "^[Ti]$")
    list(APPEND exported_functions ${name})
  elseif(type MATCHES "^[RDBGSV]$")
    list(APPEND exported_data ${name})
  else()
    list(APPEND exported_other "${name} (${type})")
  endif()
endforeach()

# Appends to `problems` the names in one list but not in the other.
function(compare what declared exported)
  set(missing ${declared})
  set(extra ${exported})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  if(declared)
    list(REMOVE_ITEM extra ${declared})
  endif()
  set(text "")
  if(missing)
    string(JOIN " " names ${missing})
    string(APPEND text "\n  ${what} declared but not exported: ${names}")
  endif()
  if(extra)
    string(JOIN " " names ${extra})
    string(APPEND text "\n  ${what} exported but not declared: ${names}")
  endif()
  set(problems "${problems}${text}" PARENT_SCOPE)
endfunction()

compare("functions" "${declared_functions}" "${exported_functions}")
compare("data objects" "${declared_data}" "${exported_data}")
if(exported_other)
  string(JOIN " " names ${exported_other})
  string(APPEND problems "\n  other exported symbols: ${names}")
endif()

if(problems)
  message(FATAL_ERROR "${LIBRARY} does not match ${HEADER}:${problems}")
endif()
list(LENGTH declared_functions function_count)
list(LENGTH declared_data data_count)
string(JOIN " " needed_text ${needed})
message(STATUS "exports match the header (${function_count} functions, "
  "${data_count} data objects); needs ${needed_text}")
