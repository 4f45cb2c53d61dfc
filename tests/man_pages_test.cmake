# Checks the manual pages made from the header (man/generate.py) against
# the header itself, and their roff:
#   - every function, data object, type, constant and macro the header
#     declares has a page (or a link to one) in man3/, and the functions,
#     data objects and types are named in the NAME section of that page;
#   - the SYNOPSIS of a function's or data object's page holds its
#     declaration exactly as the header has it (white space aside);
#   - plaincgi(3) exists and its SEE ALSO names every page;
#   - every entry of the header has the entry shape (generate.py
#     --check-shape: a one-line summary, the labelled parts in their
#     order, no result code cited by number);
#   - "mandoc -Tlint" reports nothing for any page, and "man -l" renders
#     every page and link without a warning.
# mandoc and man (man-db) are needed: without them the test says SKIPPED,
# unless CI is set, where it fails.
# Run as: cmake -DHEADER=<plaincgi.h> -DBINARY_DIR=<build> -DSOURCE_DIR=<src>
#         -P this-file
cmake_minimum_required(VERSION 3.20)

set(pages "${BINARY_DIR}/man/man3")
if(NOT EXISTS "${pages}/plaincgi.3")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "no manual pages in ${pages} (PLAINCGI_BUILD_MAN, Python 3)")
  endif()
  message("SKIPPED: the manual pages were not made (PLAINCGI_BUILD_MAN off or no Python 3)")
  return()
endif()
find_program(MANDOC_TOOL NAMES mandoc)
find_program(MAN_TOOL NAMES man)
if(NOT MANDOC_TOOL OR NOT MAN_TOOL)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "mandoc and man (man-db) are needed")
  endif()
  message("SKIPPED: mandoc or man not installed (Debian: mandoc, man-db)")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/header_code.cmake)
plaincgi_header_code("${HEADER}" code)
file(READ "${HEADER}" raw)

# One form for C text from either side: white space runs as one space, and
# none next to the punctuation.
function(normalise text out)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(REGEX REPLACE " ?([()*,@]) ?" "\\1" text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A page's text between two section headings, roff escapes undone, ";" as
# "@" (as in the header's code).
function(page_part file heading out)
  file(READ "${file}" page)
  string(REPLACE "@" " " page "${page}")
  string(REPLACE ";" "@" page "${page}")
  string(FIND "${page}" "\n.SH ${heading}\n" start)
  if(start EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(LENGTH "\n.SH ${heading}\n" skip)
  string(SUBSTRING "${rest}" ${skip} -1 rest)
  string(FIND "${rest}" "\n.SH " end)
  string(SUBSTRING "${rest}" 0 ${end} part)
  string(REGEX REPLACE "(^|\n)\\.B[RI]? " "\\1" part "${part}")
  string(REGEX REPLACE "(^|\n)\\.[^\n]*" "\\1" part "${part}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" part "${part}")
  string(REPLACE "\\%" "" part "${part}")
  string(REPLACE "\\&" "" part "${part}")
  string(REPLACE "\\e" "\\" part "${part}")
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

set(problems "")
set(checked 0)

# Every public name: the declarations with PLAINCGI_API, the typedefs, the
# enumeration constants and the macros.
string(REGEX MATCHALL "PLAINCGI_API[^@]*@" declarations "${code}")
set(names "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*(\\(|@$)" found "${declaration}")
  set(name ${CMAKE_MATCH_1})
  list(APPEND names ${name})
  string(REPLACE "PLAINCGI_API" "" prototype "${declaration}")
  normalise("${prototype}" prototype)
  set(file "${pages}/${name}.3")
  if(NOT EXISTS "${file}")
    string(APPEND problems "\n  ${name}: no page")
    continue()
  endif()
  page_part("${file}" SYNOPSIS synopsis)
  normalise("${synopsis}" synopsis)
  string(FIND "${synopsis}" "${prototype}" at)
  if(at EQUAL -1)
    string(APPEND problems "\n  ${name}: the SYNOPSIS does not hold the header's '${prototype}'")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
string(REGEX MATCHALL "}[ \t\n]*[A-Za-z_][A-Za-z0-9_]*[ \t\n]*@" typedefs "${code}")
string(REGEX MATCHALL "typedef[^@{]*[ *][A-Za-z_][A-Za-z0-9_]*[ \t\n]*@" simple "${code}")
set(types "")
foreach(found IN LISTS typedefs simple)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t\n]*@$" found "${found}")
  list(APPEND types ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES types)
string(REGEX MATCHALL "\n[ \t]*(CGI_[A-Z0-9_]+)[ \t]*=" constants "${code}")
string(REGEX MATCHALL "#define[ \t]+CGI_[A-Z0-9_]+" macros "${raw}")
set(others "")
foreach(found IN LISTS constants macros)
  string(REGEX MATCH "(CGI_[A-Z0-9_]+)" found "${found}")
  list(APPEND others ${CMAKE_MATCH_1})
endforeach()
foreach(name IN LISTS names types others)
  set(file "${pages}/${name}.3")
  if(NOT EXISTS "${file}")
    if(NOT name IN_LIST names) # those were named above
      string(APPEND problems "\n  ${name}: no page")
    endif()
    continue()
  endif()
  if(name IN_LIST others)
    continue()
  endif()
  page_part("${file}" NAME title)
  if(NOT title MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
    string(APPEND problems "\n  ${name}: not named in the NAME section of its page")
  endif()
endforeach()
list(LENGTH names declared_count)
list(LENGTH types type_count)
list(LENGTH others other_count)

# The pages themselves (not the links): all in plaincgi(3)'s SEE ALSO.
file(GLOB files RELATIVE "${pages}" "${pages}/*.3")
set(page_files "")
foreach(file IN LISTS files)
  if(NOT IS_SYMLINK "${pages}/${file}")
    list(APPEND page_files ${file})
  elseif(NOT EXISTS "${pages}/${file}")
    string(APPEND problems "\n  ${file}: a link to no page")
  endif()
endforeach()
page_part("${pages}/plaincgi.3" "SEE ALSO" see_also)
foreach(file IN LISTS page_files)
  string(REGEX REPLACE "\\.3$" "" page "${file}")
  if(NOT page STREQUAL "plaincgi" AND NOT see_also MATCHES "(^|\n)${page} \\(3\\)")
    string(APPEND problems "\n  plaincgi(3) does not name ${page}(3) in SEE ALSO")
  endif()
endforeach()

# The entry shape, checked by the generator itself.
execute_process(COMMAND python3 "${SOURCE_DIR}/man/generate.py" --header "${HEADER}"
    --out "${BINARY_DIR}/man-shape" --check-shape
  RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${BINARY_DIR}/man-shape")
if(NOT status EQUAL 0)
  string(APPEND problems "\n  header entries without the entry shape:\n${errors}")
endif()

# The roff: mandoc's lint on every page, man-db's rendering of every file.
foreach(file IN LISTS page_files)
  execute_process(COMMAND ${MANDOC_TOOL} -Tlint "man3/${file}"
    WORKING_DIRECTORY "${pages}/.."
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT "${output}${errors}" STREQUAL "")
    string(APPEND problems "\n  mandoc -Tlint man3/${file}:\n${output}${errors}")
  endif()
endforeach()
foreach(file IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MAN_KEEP_FORMATTING=
      ${MAN_TOOL} --warnings -l "man3/${file}"
    WORKING_DIRECTORY "${pages}/.."
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT output MATCHES "SEE ALSO")
    string(APPEND problems "\n  man -l man3/${file} (${status}):\n${errors}")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "the manual pages do not match ${HEADER}:${problems}")
endif()
list(LENGTH page_files page_count)
list(LENGTH files file_count)
message(STATUS "manual pages: ${page_count} pages and ${file_count} files for "
  "${declared_count} declarations, ${type_count} types and ${other_count} "
  "constants and macros; SYNOPSIS as in the header for ${checked}")
