#!/usr/bin/env bash
# Installs the library into a fresh prefix and builds a small C consumer
# against it, once through pkg-config and once through find_package.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build --prefix "$prefix"
tests/consumer/check "$prefix" "$work"
