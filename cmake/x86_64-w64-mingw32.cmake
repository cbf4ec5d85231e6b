# Cross-builds vantrel.dll for Windows x86-64 with Debian's mingw-w64 (the
# posix thread model, g++-mingw-w64-x86-64-posix, for std::mutex and
# thread_local through winpthreads, linked in), on any Debian machine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#     -DVANTREL_TARGET_JDK=$(scripts/platform_tools.sh build-tools windows-jdk) ...
# The JNI headers are the Windows JDK's (include/win32/jni_md.h: dllexport);
# the build machine's JDK compiles the Java classes. The library runs, and its
# JUnit suite with it, under wine64 with that JDK's java.exe
# (.ci/windows_test.sh); nothing here runs under ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

set(VANTREL_TARGET_JDK "" CACHE PATH "The Windows JDK whose include/ the DLL is built against")
if(VANTREL_TARGET_JDK)
  set(JAVA_INCLUDE_PATH "${VANTREL_TARGET_JDK}/include" CACHE PATH "" FORCE)
  set(JAVA_INCLUDE_PATH2 "${VANTREL_TARGET_JDK}/include/win32" CACHE PATH "" FORCE)
  set(JAVA_AWT_INCLUDE_PATH "${VANTREL_TARGET_JDK}/include" CACHE PATH "" FORCE)
endif()
