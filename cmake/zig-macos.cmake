# Cross-builds libvantrel.dylib for macOS 11.0 or later with Zig (PyPI's
# ziglang, scripts/platform_tools.sh), which targets macOS without Apple's
# SDK and links its own libc++ in; on any Debian machine:
#   cmake -S . -B build-darwin-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#     -DVANTREL_ZIG=$(scripts/platform_tools.sh build-tools zig)/zig -DVANTREL_MACOS_ARCH=aarch64 \
#     -DVANTREL_TARGET_JDK=$(scripts/platform_tools.sh build-tools macos-aarch64-jdk) ...
# VANTREL_MACOS_ARCH is x86_64 or aarch64. The JNI headers are the macOS
# JDK's (include/darwin/jni_md.h); the build machine's JDK compiles the Java
# classes. Nothing here runs a macOS program: the library is built and its
# exports checked (tests/check_exports_macos.sh), not run.
set(CMAKE_SYSTEM_NAME Darwin)
set(VANTREL_MACOS_MINIMUM 11.0)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE STRING "" FORCE)
set(VANTREL_MACOS_ARCH "x86_64" CACHE STRING "x86_64 or aarch64")
set(VANTREL_ZIG "zig" CACHE FILEPATH "The zig program")
set(VANTREL_TARGET_JDK "" CACHE PATH "The macOS JDK whose include/ the library is built against")
set(CMAKE_SYSTEM_PROCESSOR ${VANTREL_MACOS_ARCH})

# zig cc, zig c++ and zig ar as single programs, for CMake.
set(_zig_target ${VANTREL_MACOS_ARCH}-macos.${VANTREL_MACOS_MINIMUM})
set(_wrappers "${CMAKE_BINARY_DIR}/zig-${VANTREL_MACOS_ARCH}")
foreach(_tool cc c++ ar ranlib)
  if(_tool STREQUAL "cc" OR _tool STREQUAL "c++")
    set(_line "exec \"${VANTREL_ZIG}\" ${_tool} -target ${_zig_target} \"$@\"")
  else()
    set(_line "exec \"${VANTREL_ZIG}\" ${_tool} \"$@\"")
  endif()
  file(WRITE "${_wrappers}/${_tool}.part" "#!/bin/sh\n${_line}\n")
  file(CHMOD "${_wrappers}/${_tool}.part" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${_wrappers}/${_tool}.part" "${_wrappers}/${_tool}")
endforeach()
set(CMAKE_C_COMPILER "${_wrappers}/cc")
set(CMAKE_CXX_COMPILER "${_wrappers}/c++")
set(CMAKE_AR "${_wrappers}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${_wrappers}/ranlib" CACHE FILEPATH "" FORCE)
set(CMAKE_INSTALL_NAME_TOOL "" CACHE FILEPATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
if(VANTREL_TARGET_JDK)
  set(JAVA_INCLUDE_PATH "${VANTREL_TARGET_JDK}/include" CACHE PATH "" FORCE)
  set(JAVA_INCLUDE_PATH2 "${VANTREL_TARGET_JDK}/include/darwin" CACHE PATH "" FORCE)
  set(JAVA_AWT_INCLUDE_PATH "${VANTREL_TARGET_JDK}/include" CACHE PATH "" FORCE)
endif()
