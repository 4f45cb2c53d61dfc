#!/usr/bin/env bash
# Installs the library of an existing build into a fresh prefix and builds
# small consumers against it: C through pkg-config and find_package, the
# C++ layer as C++17 and C++20 with g++ and clang++.  Then builds the
# library as a subproject of a tiny parent project (add_subdirectory).
#   .ci/stages/20-install-consumer.sh [BUILD_DIR]   default: build, the
#                                                  gcc build of scripts/test
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "no build in $build_dir: run scripts/test first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix"
tests/consumer/check "$prefix" "$work"
tests/consumer/subproject/check "$work"
