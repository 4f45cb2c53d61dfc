# Cross-building with a Debian cross toolchain (g++-<triplet>) against a
# private sysroot: the target's GLib and GoogleTest packages unpacked into a
# directory (scripts/cross-test makes one), never installed on the host.
# The tests run under qemu-user, with the sysroot as the target's root.
#   cmake -S . -B build-cross/arm64 \
#     --toolchain cmake/toolchains/debian-cross.cmake \
#     -DPLAINCGI_CROSS_TRIPLET=aarch64-linux-gnu \
#     -DPLAINCGI_CROSS_SYSROOT=/path/to/sysroot
# Triplets: aarch64-linux-gnu, arm-linux-gnueabihf, s390x-linux-gnu (or
# any other whose compiler, qemu-user binary and packages are at hand).

# Projects that CMake builds to test the compiler read this file again and
# see only the variables named here.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  PLAINCGI_CROSS_TRIPLET PLAINCGI_CROSS_SYSROOT)
foreach(var PLAINCGI_CROSS_TRIPLET PLAINCGI_CROSS_SYSROOT)
  if(NOT ${var})
    message(FATAL_ERROR "debian-cross.cmake: set ${var}")
  endif()
endforeach()
set(triplet ${PLAINCGI_CROSS_TRIPLET})
set(sysroot ${PLAINCGI_CROSS_SYSROOT})

string(REGEX REPLACE "-.*" "" processor "${triplet}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# The compiler keeps its own C library and C++ run-time (Debian's
# libc6-dev-<arch>-cross); the libraries and CMake packages of the sysroot
# are found under it, the programs of the build on the host.
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's .pc files only and puts the sysroot in
# front of the paths they give.
set(ENV{PKG_CONFIG_LIBDIR}
  "${sysroot}/usr/lib/${triplet}/pkgconfig:${sysroot}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${sysroot})
set(ENV{PKG_CONFIG_PATH} "")
# The linker follows the sysroot's libraries to the ones they need.
set(rpath_link
  "-Wl,-rpath-link,${sysroot}/lib/${triplet}:${sysroot}/usr/lib/${triplet}")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${rpath_link})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${rpath_link})

# qemu-user runs the target's programs: the tests, the test discovery and
# the programs the tests start.  -L makes the sysroot the root the target's
# dynamic loader and libraries are looked up under.
if(processor MATCHES "^arm")
  set(qemu_name qemu-arm)
else()
  set(qemu_name qemu-${processor})
endif()
find_program(PLAINCGI_QEMU ${qemu_name} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PLAINCGI_QEMU} -L ${sysroot})
