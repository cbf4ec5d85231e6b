#!/usr/bin/env bash
# libvantrel.so must export exactly the JNI entry points of libpng.PNG's
# native methods, the three raw ones and the internal ones of PNG.read and
# PNG.write: libpng's and the C++ runtime's symbols stay inside, so the
# library cannot clash with another copy of either in the same JVM.
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf 'Java_libpng_PNG_%s\n' bandCount closeImage encodeBand encodeBands encodeImage \
  freeBands getLoadData loadPNG newBands openImage readImage savePNG setImageCache writeBands writeImage \
  decodeWithOptions fetchDecoded colourInfo iccProfile releaseDecoded writeWithOptions encodeWithOptions | sort)
if [ "$exported" != "$expected" ]; then
  echo "unexpected exports of $lib:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi
echo "exports: $(echo "$exported" | tr '\n' ' ')"
