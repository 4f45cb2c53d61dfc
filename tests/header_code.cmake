# The code of the public header without its comments and preprocessor
# lines, for the checks that compare the header with what was built.  A
# ";" would split CMake's lists, so every ";" becomes "@" (and any "@"
# a space first).
#   include(header_code.cmake)
#   plaincgi_header_code(<header> <out-variable>)
function(plaincgi_header_code path out)
  file(READ "${path}" header)
  # Drop block comments first, so that nothing inside them is taken for code.
  set(code "")
  while(TRUE)
    string(FIND "${header}" "/*" open)
    if(open EQUAL -1)
      string(APPEND code "${header}")
      break()
    endif()
    string(SUBSTRING "${header}" 0 ${open} before)
    string(APPEND code "${before} ")
    math(EXPR after "${open} + 2")
    string(SUBSTRING "${header}" ${after} -1 header)
    string(FIND "${header}" "*/" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "${path}: unterminated comment")
    endif()
    math(EXPR after "${close} + 2")
    string(SUBSTRING "${header}" ${after} -1 header)
  endwhile()
  # Then line comments and preprocessor lines (the macro's own definition).
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" code "${code}")

  string(REPLACE "@" " " code "${code}")
  string(REPLACE ";" "@" code "${code}")
  set(${out} "${code}" PARENT_SCOPE)
endfunction()
