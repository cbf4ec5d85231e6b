#!/usr/bin/env bash
# CI for the platforms beyond Linux: builds vantrel.dll and the two macOS
# dylibs (scripts/platform_libraries.sh, which checks each one's exports and
# dependencies), then runs the Windows library under wine64 with the Windows
# JDK (.ci/windows_test.sh): the JUnit suite and the output digests,
# which must equal the Linux library's. The macOS libraries are built and
# checked only: nothing here runs macOS. The classes, the tests and the Linux
# library the digests are compared with come from an x86-64 build of their
# own (the jar and the JUnit tests only). Installs what it needs through
# scripts/setup.sh; the wine prefix and its wineserver are the Windows test's
# and end with it.
#   .ci/jobs/windows.sh [OUT]        (default build-platforms)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
out=${1:-build-platforms}
mkdir -p "$out"
out=$(cd "$out" && pwd)
. scripts/lib.sh windows

scripts/setup.sh platforms
step "the Linux x86-64 jar and the JUnit tests"
libpng=$(scripts/libpng_source.sh "$out/sources" libpng)
zlib=$(scripts/libpng_source.sh "$out/sources" zlib)
zlib_ng=$(scripts/libpng_source.sh "$out/sources" zlib-ng)
cmake -S . -B "$out/x86_64" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DVANTREL_LIBPNG_SOURCE="$libpng" \
  -DVANTREL_ZLIB_SOURCE="$zlib" -DVANTREL_ZLIB_NG_SOURCE="$zlib_ng" >"$out/x86_64.log" 2>&1 ||
  { tail -30 "$out/x86_64.log"; exit 1; }
cmake --build "$out/x86_64" -j "$(nproc)" --target vantrel_jar vantrel_tests >>"$out/x86_64.log" 2>&1 ||
  { tail -30 "$out/x86_64.log"; exit 1; }

step "the Windows and macOS libraries"
scripts/platform_libraries.sh "$out" "$out/x86_64/vantrel.jar"

step "the Windows library under wine64"
.ci/windows_test.sh "$out/windows-run" "$out/vantrel.jar" "$out/x86_64"
echo "windows: $((SECONDS - lib_start)) s on $(nproc) cores"
