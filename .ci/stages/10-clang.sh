#!/usr/bin/env bash
# The same build and suite with Clang, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The end-to-end tests (label e2e) already ran in the gcc build.
BUILD_DIR=build-clang CC=clang CXX=clang++ CTEST_ARGS="-LE e2e" scripts/test
