#!/usr/bin/env bash
# The benchmarks are not run in CI (the figures need a quiet machine), but
# they must build, with warnings as errors, under gcc and Clang; and the
# chart of docs/performance.md must come out of a (very short) run, on a
# copy of the page.
set -euo pipefail
cd "$(dirname "$0")/../.."
for compiler in gcc:g++ clang:clang++; do
  dir="build-bench-${compiler%%:*}"
  CC=${compiler%%:*} CXX=${compiler##*:} cmake -S . -B "$dir" \
    -DPLAINCGI_BUILD_BENCH=ON -DPLAINCGI_BUILD_TESTS=OFF \
    -DPLAINCGI_BUILD_EXAMPLES=OFF -DPLAINCGI_WERROR=ON
  cmake --build "$dir" -j "$(nproc)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-bench-gcc/bench/transforms_bench --benchmark_filter='realistic/4MiB/' \
  --benchmark_min_time=0.01 --benchmark_repetitions=1 \
  --benchmark_out="$work/transforms_bench.json" --benchmark_out_format=json >/dev/null
cp docs/performance.md "$work/performance.md"
python3 bench/chart.py "$work" "$work/performance.md" "$work/performance.svg" "CI"
grep -q '| `urldecode/realistic` |' "$work/performance.md"
grep -q '<svg' "$work/performance.svg"
echo "== the chart and table of docs/performance.md come out of a run"
