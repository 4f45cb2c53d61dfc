#!/usr/bin/env bash
# The URL decoders' SSSE3 kernels are chosen at run time.  Run the decoding
# tests of the gcc build (scripts/test before the stages) under qemu-user
# as the "qemu64" processor, an x86-64 with SSE3 but without SSSE3, which
# stops a program at the first SSSE3 instruction: the library must find
# that the processor lacks it and decode with the SSE2 kernels, giving the
# same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
case "$(uname -m)" in
  x86_64) ;;
  *) echo "-- not x86-64: no SSSE3 kernels to leave out"; exit 0 ;;
esac
for program in transforms_differential_test urlcode_test utf8_test \
    form_utf8_test; do
  echo "-- qemu-x86_64 -cpu qemu64 $program"
  qemu-x86_64 -cpu qemu64 "$build_dir/tests/$program" --gtest_brief=1
done
