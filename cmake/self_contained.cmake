# vantrel_link_self_contained(TARGET): the shared library TARGET carries the
# C++ runtime and libgcc, and needs from the system only the C library and
# libm, at glibc 2.29 or older (bridge/glibc_compat.c), so that it loads on
# any x86-64 Linux with glibc, whatever else is installed there.
function(vantrel_link_self_contained target)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/bridge/glibc_compat.c")
endfunction()
