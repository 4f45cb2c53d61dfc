#!/usr/bin/env bash
# The text transforms have scalar kernels and, on x86-64, SSE2 kernels;
# every other build compares the two.  Build once with the scalar kernels
# only (-DPLAINCGI_SIMD=OFF, as on a processor without SSE2) and run the
# whole suite on them.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=build-scalar scripts/test -DPLAINCGI_SIMD=OFF
