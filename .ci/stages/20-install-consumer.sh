#!/usr/bin/env bash
# Installs the library of an existing build into a fresh prefix and builds
# small consumers against it: C through pkg-config and find_package, the
# C++ layer as C++17 and C++20 with g++ and clang++, and finds every
# manual page by name.  Then builds the library as a subproject of a tiny
# parent project (add_subdirectory).
#   .ci/stages/20-install-consumer.sh [BUILD_DIR]   default: build, the
#                                                  gcc build of scripts/test
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "no build in $build_dir: run scripts/test first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix"
tests/consumer/check "$prefix" "$work"
# Every manual page and link is found by its name in the installed tree,
# as "man NAME" finds it once the prefix is on the manual path.
pages=0
for page in "$prefix"/share/man/man3/*.3; do
  name=$(basename "$page" .3)
  MANPATH="$prefix/share/man" man -w "$name" >/dev/null
  text=$(MANPATH="$prefix/share/man" MANWIDTH=80 man "$name" 2>&1)
  grep -q '^NAME' <<<"$text"
  pages=$((pages + 1))
done
[ "$pages" -gt 1 ] || { echo "no manual pages installed" >&2; exit 1; }
text=$(MANPATH="$prefix/share/man" MANWIDTH=80 man cgi_request_read)
grep -q 'cgi_request_read' <<<"$text"
echo "== $pages manual pages found by name"
tests/consumer/subproject/check "$work"
