#!/usr/bin/env bash
# libvantrel.so must export exactly the three JNI entry points: libpng's and
# the C++ runtime's symbols stay inside, so the library cannot clash with
# another copy of either in the same JVM.
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' Java_libpng_PNG_getLoadData Java_libpng_PNG_loadPNG Java_libpng_PNG_savePNG)
if [ "$exported" != "$expected" ]; then
  echo "unexpected exports of $lib:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi
echo "exports: $(echo "$exported" | tr '\n' ' ')"
