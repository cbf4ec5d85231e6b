# Cross-builds for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), on any Debian machine:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests run under qemu-user (qemu-user-static) with the cross
# compiler's own aarch64 glibc, so ctest runs them in the build folder as it
# does natively. JNI's headers are the same on every architecture: the build
# machine's JDK provides them and compiles the Java classes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(VANTREL_CROSS_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${VANTREL_CROSS_SYSROOT})

# Libraries and CMake packages only for aarch64 (GoogleTest is then built from
# Debian's googletest sources), programs only from the build machine; headers
# from either, for the JDK's.
set(CMAKE_FIND_ROOT_PATH ${VANTREL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
