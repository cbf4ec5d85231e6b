#!/usr/bin/env bash
# Builds the libraries for the platforms other than Linux, each self-contained
# with libpng and zlib-ng built in from the same sources as the Linux ones
# (scripts/libpng_source.sh, in OUT/sources), and checks each:
#   OUT/windows-x86_64/vantrel.dll      mingw-w64 (cmake/x86_64-w64-mingw32.cmake)
#                                       against the Windows JDK's headers
#   OUT/darwin-x86_64/libvantrel.dylib  Zig (cmake/zig-macos.cmake), macOS 11.0+
#   OUT/darwin-aarch64/libvantrel.dylib
# The JDKs' headers and Zig are the pinned wheels of scripts/platform_tools.sh
# (in OUT/tools). With JAR given, also OUT/vantrel.jar: that jar with the
# three libraries added under native/windows-x86_64/ and native/darwin-ARCH/.
# Windows' library is run by .ci/windows_test.sh; nothing here runs
# the macOS ones.
#   scripts/platform_libraries.sh OUT [JAR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: scripts/platform_libraries.sh OUT [JAR]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
jar_in=${2:+$(readlink -f "$2")}
cd "$root"
scripts/setup.sh platforms
start=$SECONDS

libpng=$(scripts/libpng_source.sh "$out/sources" libpng)
zlib=$(scripts/libpng_source.sh "$out/sources" zlib)
zlib_ng=$(scripts/libpng_source.sh "$out/sources" zlib-ng)
sources=(-DVANTREL_LIBPNG_SOURCE="$libpng" -DVANTREL_ZLIB_SOURCE="$zlib" -DVANTREL_ZLIB_NG_SOURCE="$zlib_ng")
jobs=$(nproc)
# Zig keeps what it compiles (its libc++ too) in OUT, not in the home folder.
export ZIG_GLOBAL_CACHE_DIR=$out/zig-cache ZIG_LOCAL_CACHE_DIR=$out/zig-cache

# build PLATFORM CMAKE_OPTION...: the library alone (and the JNI header it
# is compiled against) in OUT/PLATFORM.
build() {
  local platform=$1
  shift
  echo "platform_libraries: $platform in $out/$platform (at $((SECONDS - start)) s)"
  local log=$out/$platform.log
  if ! cmake -S . -B "$out/$platform" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${sources[@]}" "$@" \
      >"$log" 2>&1; then
    tail -30 "$log"
    return 1
  fi
  # Warnings fail the build of our own code, as -Wall -Wextra clean demands.
  cmake --build "$out/$platform" -j "$jobs" --target vantrel >>"$log" 2>&1 || { tail -30 "$log"; return 1; }
  if grep -E '^/.*(codec|bridge)/.*warning:' "$log"; then
    echo "platform_libraries: warnings in the $platform build (above)" >&2
    return 1
  fi
}

build windows-x86_64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
  -DVANTREL_TARGET_JDK="$(scripts/platform_tools.sh "$out/tools" windows-jdk)"
bash tests/check_exports_windows.sh "$out/windows-x86_64/vantrel.dll" "$out/windows-x86_64/jni_headers/libpng_PNG.h"

zig=$(scripts/platform_tools.sh "$out/tools" zig)/zig
for arch in x86_64 aarch64; do
  build "darwin-$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/zig-macos.cmake" -DVANTREL_ZIG="$zig" \
    -DVANTREL_MACOS_ARCH="$arch" -DVANTREL_TARGET_JDK="$(scripts/platform_tools.sh "$out/tools" "macos-$arch-jdk")"
  bash tests/check_exports_macos.sh "$out/darwin-$arch/libvantrel.dylib" \
    "$out/darwin-$arch/jni_headers/libpng_PNG.h" "$arch" 11.0
done

if [ -n "$jar_in" ]; then
  jar=${JAVA_HOME:+$JAVA_HOME/bin/}jar
  command -v "$jar" >/dev/null || jar=$(dirname "$(readlink -f "$(command -v javac)")")/jar
  stage=$out/jar-stage
  rm -rf "$stage" "$out/vantrel.jar.part"
  mkdir -p "$stage/native/windows-x86_64" "$stage/native/darwin-x86_64" "$stage/native/darwin-aarch64"
  cp "$out/windows-x86_64/vantrel.dll" "$stage/native/windows-x86_64/"
  cp "$out/darwin-x86_64/libvantrel.dylib" "$stage/native/darwin-x86_64/"
  cp "$out/darwin-aarch64/libvantrel.dylib" "$stage/native/darwin-aarch64/"
  cp "$jar_in" "$out/vantrel.jar.part"
  "$jar" uf "$out/vantrel.jar.part" -C "$stage" native/windows-x86_64/vantrel.dll \
    -C "$stage" native/darwin-x86_64/libvantrel.dylib -C "$stage" native/darwin-aarch64/libvantrel.dylib
  mv "$out/vantrel.jar.part" "$out/vantrel.jar"
  rm -rf "$stage"
  echo "platform_libraries: $out/vantrel.jar, $jar_in with the Windows and macOS libraries"
fi
echo "platform_libraries: done in $((SECONDS - start)) s"
