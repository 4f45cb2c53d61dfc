#!/usr/bin/env bash
# The benchmarks are not run in CI (the figures need a quiet machine), but
# they must build, with warnings as errors, under gcc and Clang.
set -euo pipefail
cd "$(dirname "$0")/../.."
for compiler in gcc:g++ clang:clang++; do
  dir="build-bench-${compiler%%:*}"
  CC=${compiler%%:*} CXX=${compiler##*:} cmake -S . -B "$dir" \
    -DPLAINCGI_BUILD_BENCH=ON -DPLAINCGI_BUILD_TESTS=OFF \
    -DPLAINCGI_BUILD_EXAMPLES=OFF -DPLAINCGI_WERROR=ON
  cmake --build "$dir" -j "$(nproc)"
done
