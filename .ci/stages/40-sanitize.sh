#!/usr/bin/env bash
# The library and the whole suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, twice: with Clang through PLAINCGI_SANITIZE,
# and with GCC through the compiler flags alone (CMAKE_C_FLAGS and
# CMAKE_CXX_FLAGS, the way distributions and fuzzing services build), where
# the build and the tests' support must see the sanitizers by themselves.
# The first report ends the process; leaks count as errors.  A report
# inside a test's child process ends the child with status 99, which the
# test harness turns into a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
# allocator_may_return_null: the body read tries to allocate what a
# caller's restriction allows and must be told NULL when that cannot be.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=99:detect_stack_use_after_return=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=99
# The end-to-end tests (label e2e) already ran in the gcc build.
BUILD_DIR=build-asan CC=clang CXX=clang++ CTEST_ARGS="-LE e2e" \
  scripts/test -DPLAINCGI_SANITIZE=ON

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
BUILD_DIR=build-asan-flags CC=gcc CXX=g++ CTEST_ARGS="-LE e2e" \
  scripts/test -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
