#!/usr/bin/env bash
# Every C and C++ source is formatted as .clang-format says (clang-format
# 14, Debian 12's): scripts/format --check, which changes nothing.  Run
# scripts/format to fix what it lists.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/format --check
