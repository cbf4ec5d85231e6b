#!/usr/bin/env bash
# libvantrel.so must export exactly the JNI entry points of libpng.PNG's
# native methods, the three raw ones and the internal ones of PNG.read and
# PNG.write: libpng's and the C++ runtime's symbols stay inside, so the
# library cannot clash with another copy of either in the same JVM. The
# entry points expected are those javac -h declares for PNG.java's natives
# in the header the bridge is compiled against, so a native added, renamed
# or left unimplemented fails here.
#   check_exports.sh LIBRARY JNI_HEADER
set -euo pipefail
lib=$1 header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(sed -n 's/^JNIEXPORT .* JNICALL \(Java_[A-Za-z0-9_]*\)$/\1/p' "$header" | sort)
[ -n "$expected" ] || { echo "no JNI entry points declared in $header"; exit 1; }
if [ "$exported" != "$expected" ]; then
  echo "exports of $lib unlike the natives declared in $header:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi
echo "exports: $(echo "$exported" | tr '\n' ' ')"
