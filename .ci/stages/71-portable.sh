#!/usr/bin/env bash
# The transforms have a 16-byte SSE2 path and a portable byte loop; on
# x86-64 only the first is built.  Build once without it (as on a processor
# without SSE2) and run the unit tests, so the portable loop stays right.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=build-portable CTEST_ARGS="-L unit" scripts/test -DCMAKE_CXX_FLAGS=-U__SSE2__
