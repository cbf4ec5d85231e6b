# Builds zlib-ng from the source tree VANTREL_ZLIB_NG_SOURCE in its
# zlib-compatible mode (the zlib API and names, so libpng builds against it
# unchanged) as a static library, and names it zlib_from_source, in place of
# zlib 1.2.13. zlib-ng's own CMake project builds it, with runtime CPU
# detection: its SSSE3, SSE4.2, PCLMULQDQ, AVX2 and AVX-512 (x86-64) or CRC32
# (aarch64) functions are compiled in objects of their own and called only
# where the CPU has them, so the library still runs on every CPU of its
# architecture. tests/check_baseline.sh checks that no other code uses them.
# Nothing is fetched here: scripts/libpng_source.sh fetches Debian's copy.
set(_zng "${VANTREL_ZLIB_NG_SOURCE}")
if(NOT EXISTS "${_zng}/zlib.h.in" OR NOT EXISTS "${_zng}/functable.c")
  message(FATAL_ERROR "VANTREL_ZLIB_NG_SOURCE=${_zng} is not a zlib-ng source tree")
endif()

set(ZLIB_COMPAT ON)
set(BUILD_SHARED_LIBS OFF)
set(WITH_RUNTIME_CPU_DETECTION ON)
set(WITH_NATIVE_INSTRUCTIONS OFF)
set(ZLIB_ENABLE_TESTS OFF)
set(ZLIBNG_ENABLE_TESTS OFF)
set(WITH_GTEST OFF)
set(WITH_FUZZERS OFF)
set(WITH_BENCHMARKS OFF)
set(SKIP_INSTALL_ALL ON)
# Saves deflate at libpng's default, level 6. zlib-ng's own level 6 is its
# "medium" search, which ignores the filtered strategy libpng asks for:
# photo-like images came out 4.6 % larger than with zlib. Without zlib-ng's
# new strategies its level 6 is zlib's lazy search with zlib's parameters,
# and the files are byte for byte those of zlib on the benchmark's
# photo-like images and the fuzz seed corpus, and no larger in total on
# PngSuite and on 4902 PNG files of a Debian system (docs/performance.md).
set(WITH_NEW_STRATEGIES OFF)
# aligned_alloc is glibc 2.16's; posix_memalign (glibc 2.2.5) gives the same
# 64-byte alignment, so zlib-ng's check for the former is answered "no".
set(HAVE_ALIGNED_ALLOC "" CACHE INTERNAL "zlib-ng uses posix_memalign: the library's glibc floor")
add_subdirectory("${_zng}" zlib-ng EXCLUDE_FROM_ALL)
unset(BUILD_SHARED_LIBS)

# Third-party code, as libpng and zlib are built: optimised, no warnings of ours.
target_compile_options(zlib PRIVATE ${_third_party_options})
add_library(zlib_from_source ALIAS zlib)

# The version, for the build's messages and the copyright file.
file(STRINGS "${CMAKE_CURRENT_BINARY_DIR}/zlib-ng/zlib.h" _zng_version
  REGEX "^#define ZLIBNG_VERSION " LIMIT_COUNT 1)
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" VANTREL_ZLIB_NG_VERSION "${_zng_version}")
set(_licence_zlib "${_zng}/LICENSE.md")
