#!/usr/bin/env bash
# CGI programs run on routers and small boards: cross-build the library,
# its examples and its tests for arm64 (64-bit little-endian), armhf
# (32-bit, unsigned char) and s390x (big-endian) with warnings as errors,
# and run the tests under qemu-user (scripts/cross-test).  The target's
# libraries go into a private sysroot under build-cross/; nothing foreign
# is installed on the host.  The SSE2 kernels exist only on x86-64, so
# these are scalar builds; the end-to-end tests are left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=build-cross scripts/cross-test arm64 armhf s390x
