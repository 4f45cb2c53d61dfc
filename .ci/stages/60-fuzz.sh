#!/usr/bin/env bash
# Builds the libFuzzer targets (Clang, with ASan and UBSan) and runs each
# for a bounded time, starting from its committed seeds in
# fuzz/corpus/<target>/.  Any crash, failed check, sanitizer report, leak,
# or excess of the memory limit fails the stage; the input that caused it
# is kept in build-fuzz/artifacts/.
#   FUZZ_SECONDS   seconds per target (default 12)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=build-fuzz
seconds=${FUZZ_SECONDS:-12}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLAINCGI_BUILD_FUZZ=ON -DPLAINCGI_BUILD_TESTS=OFF \
  -DPLAINCGI_BUILD_EXAMPLES=OFF -DPLAINCGI_WERROR=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build_dir/artifacts"
ran=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  program="$build_dir/fuzz/$target"
  [ -x "$program" ] || { echo "no fuzz target $target" >&2; exit 1; }
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work="$build_dir/corpus/$target"
  mkdir -p "$work"
  echo "== fuzz $target (${seconds}s)"
  "$program" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$build_dir/artifacts/$target-" -print_final_stats=1 \
    "$work" "$seeds"
  ran=$((ran + 1))
done
count=$(find "$build_dir/fuzz" -maxdepth 1 -name 'fuzz_*' -type f -executable | wc -l)
if [ "$ran" != "$count" ]; then
  echo "every fuzz target needs seeds in fuzz/corpus/<target>/" >&2
  exit 1
fi
