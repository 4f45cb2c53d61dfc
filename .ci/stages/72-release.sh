#!/usr/bin/env bash
# A Release build (-O3) inlines more than the default build and lets GCC
# warn where it did not; users build so.  Build everything, tests
# included, as Release with warnings as errors and run the unit tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_TYPE=Release BUILD_DIR=build-release CTEST_ARGS="-LE e2e" scripts/test
