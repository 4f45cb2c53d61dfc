#!/usr/bin/env bash
# The unit test programs of an existing build under valgrind memcheck: any
# memory error or any definite or indirect leak fails, in the test process
# and in every child it forks (each child exits with status 99 then, which
# the test harness reports as a failure).
# "Possibly lost" and still-reachable blocks (GLib's and GoogleTest's
# one-time allocations) are listed but do not fail.
#
#   .ci/stages/50-valgrind.sh [BUILD_DIR]   default: build, the gcc build
#                                           of scripts/test
#   VALGRIND_SKIP     test programs not run, separated by spaces (default:
#                     examples_test, the examples' server tests, which the
#                     gcc and sanitizer builds run)
#   VALGRIND_FILTER   a --gtest_filter for every program (default: all)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
skip=" ${VALGRIND_SKIP:-examples_test} "
filter=${VALGRIND_FILTER:-*}

options=(--tool=memcheck --leak-check=full
         --errors-for-leak-kinds=definite,indirect --error-exitcode=99
         --trace-children=yes --child-silent-after-fork=no -q)

ran=0
failed=()
for program in "$build_dir"/tests/*_test; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  case "$skip" in *" $name "*) echo "-- skipped $name"; continue ;; esac
  echo "-- valgrind $name"
  ran=$((ran + 1))
  if ! valgrind "${options[@]}" "$program" --gtest_filter="$filter" \
      --gtest_brief=1; then
    failed+=("$name")
  fi
done
if [ "$ran" = 0 ]; then
  echo "no test programs in $build_dir/tests: run scripts/test first" >&2
  exit 1
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed under valgrind: ${failed[*]}" >&2
  exit 1
fi
