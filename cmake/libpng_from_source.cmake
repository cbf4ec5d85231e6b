# Builds libpng and zlib (or zlib-ng) from the given source trees into static
# libraries with this build's flags, and provides them as PNG::PNG in place
# of the system's libraries. libvantrel.so then needs neither at run time,
# and in a fuzz or sanitizer build their code is instrumented too.
#
# The trees are VANTREL_LIBPNG_SOURCE and either VANTREL_ZLIB_NG_SOURCE
# (zlib-ng, which then takes zlib's place) or VANTREL_ZLIB_SOURCE (zlib
# 1.2.13); scripts/libpng_source.sh fetches the Debian sources they were
# tested with. Nothing is fetched here.
if(VANTREL_ZLIB_NG_SOURCE)
  set(VANTREL_ZLIB_NG ON)
  set(_deflater zlib-ng)
  set(_deflater_variable VANTREL_ZLIB_NG_SOURCE)
else()
  set(VANTREL_ZLIB_NG OFF)
  set(_deflater zlib)
  set(_deflater_variable VANTREL_ZLIB_SOURCE)
endif()
if(NOT VANTREL_LIBPNG_SOURCE OR NOT ${_deflater_variable})
  message(FATAL_ERROR "libpng is built in with zlib or zlib-ng: give libpng's source tree "
    "(VANTREL_LIBPNG_SOURCE) and zlib's (VANTREL_ZLIB_SOURCE) or zlib-ng's "
    "(VANTREL_ZLIB_NG_SOURCE); `scripts/libpng_source.sh build-sources libpng` (zlib, zlib-ng) "
    "fetches Debian's and prints its folder. Give none to link the system's libpng.")
endif()
# The Debian revision, as scripts/libpng_source.sh records it; else the folder.
foreach(_which libpng zlib)
  if(_which STREQUAL zlib)
    set(_tree "${${_deflater_variable}}")
  else()
    set(_tree "${VANTREL_LIBPNG_SOURCE}")
  endif()
  set(_from_${_which} "${_tree}")
  if(EXISTS "${_tree}/.complete")
    file(STRINGS "${_tree}/.complete" _revision LIMIT_COUNT 1)
    string(APPEND _from_${_which} " (${_revision})")
  endif()
endforeach()
if(VANTREL_ZLIB_NG)
  message(STATUS "libpng: built in, from ${_from_libpng}; zlib-ng in zlib's place, from ${_from_zlib}")
else()
  message(STATUS "libpng: built in, from ${_from_libpng}; zlib 1.2.13 from ${_from_zlib} "
    "(VANTREL_ZLIB_NG_SOURCE would build zlib-ng in its place)")
endif()

set(_png "${VANTREL_LIBPNG_SOURCE}")
set(_z "${VANTREL_ZLIB_SOURCE}")
if(NOT EXISTS "${_png}/png.h" OR NOT EXISTS "${_png}/scripts/pnglibconf.h.prebuilt")
  message(FATAL_ERROR "VANTREL_LIBPNG_SOURCE=${_png} is not a libpng source tree")
endif()
# The licences, for the jar and the copyright file.
set(_licence_libpng "${_png}/LICENSE")

# All are third-party code: optimised like the distributions build them
# (-O3) whatever this build's type, no warnings of ours, no symbol exported.
# No -march: the library must run on every CPU of its architecture. libpng's
# own SIMD row filters and palette expansion are part of that baseline: SSE2
# on x86-64 (off by default in libpng, safe on every x86-64 CPU) and NEON on
# aarch64 (on by default in libpng's own build; every aarch64 CPU has it).
set(_third_party_options -O3 -w -fvisibility=hidden)
# pngpriv.h takes a defined TARGET_OS_MAC (which the macOS headers define)
# for classic Mac OS and includes its <fp.h> unless math.h came first: math.h
# comes first on macOS.
set(_png_first)
if(APPLE)
  set(_png_first -include math.h)
endif()

if(VANTREL_ZLIB_NG)
  include("${CMAKE_CURRENT_LIST_DIR}/zlib_ng_from_source.cmake")
else()
  if(NOT EXISTS "${_z}/zlib.h" OR NOT EXISTS "${_z}/inflate.c")
    message(FATAL_ERROR "VANTREL_ZLIB_SOURCE=${_z} is not a zlib source tree")
  endif()
  add_library(zlib_from_source STATIC
    ${_z}/adler32.c ${_z}/compress.c ${_z}/crc32.c ${_z}/deflate.c ${_z}/inffast.c ${_z}/inflate.c
    ${_z}/inftrees.c ${_z}/trees.c ${_z}/uncompr.c ${_z}/zutil.c)
  target_include_directories(zlib_from_source SYSTEM PUBLIC "${_z}")
  # Debian's amd64 build also defines UNALIGNED_OK; not here: its unaligned
  # reads are undefined behaviour that the sanitizer build rejects.
  target_compile_definitions(zlib_from_source PRIVATE HAVE_UNISTD_H)
  target_compile_options(zlib_from_source PRIVATE ${_third_party_options})
  set(_licence_zlib "${_z}/LICENSE")
endif()

set(_gen "${CMAKE_CURRENT_BINARY_DIR}/libpng_generated")
configure_file("${_png}/scripts/pnglibconf.h.prebuilt" "${_gen}/pnglibconf.h" COPYONLY)
set(_png_sources
  ${_png}/png.c ${_png}/pngerror.c ${_png}/pngget.c ${_png}/pngmem.c ${_png}/pngpread.c
  ${_png}/pngread.c ${_png}/pngrio.c ${_png}/pngrtran.c ${_png}/pngrutil.c ${_png}/pngset.c
  ${_png}/pngtrans.c ${_png}/pngwio.c ${_png}/pngwrite.c ${_png}/pngwtran.c ${_png}/pngwutil.c)
# libpng's own init of its SIMD row filters, which vantrel's replaces in
# pngrutil.c's call (below).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND _png_sources ${_png}/intel/intel_init.c ${_png}/intel/filter_sse2_intrinsics.c)
  set(_png_simd PNG_INTEL_SSE_OPT=1 PNG_ARM_NEON_OPT=0)
  set(_png_filter_init png_init_filter_functions_sse2)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  # The intrinsics; arm/filter_neon.S is the 32-bit ARM assembly alternative.
  # 2: always on, with no run-time check (NEON is part of aarch64).
  list(APPEND _png_sources ${_png}/arm/arm_init.c ${_png}/arm/filter_neon_intrinsics.c
       ${_png}/arm/palette_neon_intrinsics.c)
  set(_png_simd PNG_ARM_NEON_OPT=2 PNG_INTEL_SSE_OPT=0)
  set(_png_filter_init png_init_filter_functions_neon)
else()
  set(_png_simd PNG_INTEL_SSE_OPT=0 PNG_ARM_NEON_OPT=0)
  set(_png_filter_init "")
endif()
add_library(png_from_source STATIC ${_png_sources})
target_include_directories(png_from_source SYSTEM PUBLIC "${_png}" "${_gen}")
target_compile_definitions(png_from_source PRIVATE ${_png_simd})
target_compile_options(png_from_source PRIVATE ${_third_party_options} ${_png_first})

# vantrel's row unfilters for 6- and 8-byte pixels (16-bit RGB and RGBA),
# which libpng's SSE2 and NEON code leave to its scalar loops
# (codec/libpng_wide_unfilter.c). pngrutil.c is compiled with libpng's init
# of its SIMD filters renamed to vantrel's, which installs these and calls
# libpng's for the other pixel sizes; no libpng file is changed. Our own
# code, so our warnings, but libpng's optimisation and hidden symbols.
if(_png_filter_init)
  add_library(png_wide_unfilter OBJECT "${PROJECT_SOURCE_DIR}/codec/libpng_wide_unfilter.c")
  target_include_directories(png_wide_unfilter SYSTEM PRIVATE "${_png}" "${_gen}")
  target_include_directories(png_wide_unfilter PUBLIC "${PROJECT_SOURCE_DIR}/codec")
  # pngpriv.h includes zlib.h: the built-in one's, not whichever the system has.
  target_include_directories(png_wide_unfilter SYSTEM PRIVATE
    $<TARGET_PROPERTY:zlib_from_source,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(png_wide_unfilter PRIVATE ${_png_simd})
  target_compile_options(png_wide_unfilter PRIVATE -O3 -fvisibility=hidden ${_png_first})
  set_source_files_properties(${_png}/pngrutil.c PROPERTIES
    COMPILE_DEFINITIONS ${_png_filter_init}=vantrel_png_init_filter_functions)
  target_sources(png_from_source PRIVATE $<TARGET_OBJECTS:png_wide_unfilter>)
  set(VANTREL_WIDE_UNFILTER ON)
else()
  set(VANTREL_WIDE_UNFILTER OFF)
endif()
target_link_libraries(png_from_source PUBLIC zlib_from_source m)
add_library(PNG::PNG ALIAS png_from_source)
