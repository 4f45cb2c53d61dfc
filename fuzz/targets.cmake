# The fuzz targets, for the libFuzzer build (fuzz/CMakeLists.txt) and for
# the seed replays that every test build runs (tests/CMakeLists.txt): every
# fuzz/fuzz_*.cpp is one, and fuzz_form.cpp is built a second time as
# fuzz_form_utf8, which parses as UTF-8.  Each has its seeds in
# fuzz/corpus/<target>/.
set(PLAINCGI_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# Sets `out` to the names of every fuzz target.
function(plaincgi_fuzz_targets out)
  file(GLOB sources CONFIGURE_DEPENDS ${PLAINCGI_FUZZ_DIR}/fuzz_*.cpp)
  set(names "")
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    list(APPEND names ${name})
  endforeach()
  list(APPEND names fuzz_form_utf8)
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Gives `target` the source, definitions and include directories of the
# fuzz target `name`.
function(plaincgi_fuzz_target_sources target name)
  if(name STREQUAL "fuzz_form_utf8")
    target_sources(${target} PRIVATE ${PLAINCGI_FUZZ_DIR}/fuzz_form.cpp)
    target_compile_definitions(${target} PRIVATE PLAINCGI_FUZZ_FORM_UTF8=1)
  else()
    target_sources(${target} PRIVATE ${PLAINCGI_FUZZ_DIR}/${name}.cpp)
  endif()
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/src)
endfunction()
