# Cross build for 64-bit ARM Linux with Debian's cross toolchain (g++-aarch64-linux-gnu). The
# test binaries run under qemu-user, which CMake uses as the cross-compiling emulator;
# scripts/arm64-env.sh shows them the cross toolchain's loader and libraries where an arm64
# system has them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNHOLT_DEB_ARCH arm64)  # Debian's name: the hardening flags and the package's

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VARNHOLT_QEMU qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNHOLT_QEMU})
