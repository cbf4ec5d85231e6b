# Builds libpng from a source tree with this build's flags, so that in a fuzz
# build its code is instrumented for coverage and the sanitizers too, and
# provides it as PNG::PNG in place of the system's library.
find_package(ZLIB REQUIRED)
set(_src "${VANTREL_LIBPNG_SOURCE}")
if(NOT EXISTS "${_src}/png.h" OR NOT EXISTS "${_src}/scripts/pnglibconf.h.prebuilt")
  message(FATAL_ERROR "VANTREL_LIBPNG_SOURCE=${_src} is not a libpng source tree")
endif()
set(_gen "${CMAKE_CURRENT_BINARY_DIR}/libpng_generated")
configure_file("${_src}/scripts/pnglibconf.h.prebuilt" "${_gen}/pnglibconf.h" COPYONLY)
add_library(png_from_source STATIC
  ${_src}/png.c ${_src}/pngerror.c ${_src}/pngget.c ${_src}/pngmem.c ${_src}/pngpread.c
  ${_src}/pngread.c ${_src}/pngrio.c ${_src}/pngrtran.c ${_src}/pngrutil.c ${_src}/pngset.c
  ${_src}/pngtrans.c ${_src}/pngwio.c ${_src}/pngwrite.c ${_src}/pngwtran.c ${_src}/pngwutil.c)
target_include_directories(png_from_source SYSTEM PUBLIC "${_src}" "${_gen}")
target_compile_definitions(png_from_source PRIVATE PNG_ARM_NEON_OPT=0 PNG_INTEL_SSE_OPT=0)
target_compile_options(png_from_source PRIVATE -w)
target_link_libraries(png_from_source PUBLIC ZLIB::ZLIB m)
add_library(PNG::PNG ALIAS png_from_source)
