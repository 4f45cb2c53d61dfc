#!/usr/bin/env bash
# The same build and suite with Clang, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=build-clang CC=clang CXX=clang++ scripts/test
