# vantrel_link_self_contained(TARGET): the shared library TARGET carries the
# C++ runtime and libgcc, and needs from the system only the C library and
# libm, at the first glibc version of its architecture (2.2.5 on x86-64, 2.17
# on aarch64; bridge/glibc_compat.c stands in for everything newer), so that
# it loads on any x86-64 or aarch64 Linux with glibc 2.17 or later, whatever
# else is installed there.
#
# -z nodelete: the library is never unloaded once loaded, as the stand-in for
# glibc's thread_local destructor registry requires (a thread ending after an
# unload would call into unmapped code).
#
# On Windows (mingw-w64) the DLL carries libstdc++, libgcc and winpthreads
# (-static) and needs only the system's DLLs (KERNEL32 and the C runtime,
# msvcrt). On macOS the C++ runtime (zig's libc++) is linked in by the
# compiler, and the library needs only libSystem.
function(vantrel_link_self_contained target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libstdc++ -static-libgcc)
    return()
  elseif(APPLE)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,-z,nodelete)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/bridge/glibc_compat.c")
  # The stand-ins for memcpy and pow are definitions, not calls to optimise.
  set_source_files_properties("${PROJECT_SOURCE_DIR}/bridge/glibc_compat.c" TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS -fno-builtin)
endfunction()
