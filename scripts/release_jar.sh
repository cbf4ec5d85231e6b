#!/usr/bin/env bash
# Builds the release jar: the Linux library for x86-64 (natively) and for
# aarch64 (with Debian's cross compiler), the Windows x86-64 and macOS x86_64
# and aarch64 ones (scripts/platform_libraries.sh: mingw-w64 and Zig), each
# self-contained, and one vantrel.jar carrying all five beside the classes:
# native/linux-x86_64/libvantrel.so, native/linux-aarch64/libvantrel.so,
# native/windows-x86_64/vantrel.dll, native/darwin-x86_64/libvantrel.dylib
# and native/darwin-aarch64/libvantrel.dylib. Also the Maven artifacts of
# that jar (POM, sources, javadoc) in a repository layout.
#   scripts/release_jar.sh [OUT]        (default build-release)
# Into OUT: x86_64/ and aarch64/ (the two Linux build folders; aarch64's C++
# tests built, x86_64's JUnit tests), windows-x86_64/, darwin-x86_64/ and
# darwin-aarch64/, vantrel.jar, and maven/org/vantrel/vantrel/VERSION/. All
# build folders use the same libpng and zlib-ng sources
# (scripts/libpng_source.sh, in OUT/sources); the Linux libraries are checked
# by tests/check_library.sh, the others by tests/check_exports_windows.sh
# and tests/check_exports_macos.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-build-release}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"

# The cross compiler, qemu for the aarch64 tests, and what the tests need.
scripts/setup.sh release

libpng=$(scripts/libpng_source.sh "$out/sources" libpng)
zlib=$(scripts/libpng_source.sh "$out/sources" zlib)
zlib_ng=$(scripts/libpng_source.sh "$out/sources" zlib-ng)
sources=(-DVANTREL_LIBPNG_SOURCE="$libpng" -DVANTREL_ZLIB_SOURCE="$zlib"
         -DVANTREL_ZLIB_NG_SOURCE="$zlib_ng")
# The POM says which libraries the jar carries.
platforms=(-DVANTREL_JAR_PLATFORMS="linux-x86_64, linux-aarch64, windows-x86_64, darwin-x86_64 and darwin-aarch64")
jobs=$(nproc)

echo "release_jar: x86-64 in $out/x86_64"
cmake -S . -B "$out/x86_64" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "${sources[@]}" \
  "${platforms[@]}" >/dev/null
# Only what the release takes from it: the library and jar, the Maven jars and the
# JUnit tests that .ci/jobs/jvm_roots.sh runs in other roots. Its C++ tests are the
# ones scripts/test.sh builds and runs here with the same sources and options.
cmake --build "$out/x86_64" -j "$jobs" --target vantrel_jar vantrel_maven_jars vantrel_tests
echo "release_jar: aarch64 in $out/aarch64"
cmake -S . -B "$out/aarch64" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "${sources[@]}" \
  "${platforms[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$out/aarch64" -j "$jobs"

for arch in x86_64 aarch64; do
  bash tests/check_library.sh "$out/$arch/libvantrel.so"
done

# The x86-64 jar (classes, manifest and its library) plus the aarch64 library.
jar=${JAVA_HOME:+$JAVA_HOME/bin/}jar
command -v "$jar" >/dev/null || jar=$(dirname "$(readlink -f "$(command -v javac)")")/jar
stage=$out/jar-stage
rm -rf "$stage" "$out/vantrel.jar.part"
mkdir -p "$stage/native/linux-aarch64"
cp "$out/aarch64/libvantrel.so" "$stage/native/linux-aarch64/"
cp "$out/x86_64/vantrel.jar" "$out/vantrel.jar.part"
"$jar" uf "$out/vantrel.jar.part" -C "$stage" native/linux-aarch64/libvantrel.so
rm -rf "$stage"
# The Windows and macOS libraries, built and checked, added to it as OUT/vantrel.jar.
mv "$out/vantrel.jar.part" "$out/vantrel-linux.jar"
scripts/platform_libraries.sh "$out" "$out/vantrel-linux.jar"
rm -f "$out/vantrel-linux.jar"
listing=$("$jar" tf "$out/vantrel.jar")
for library in linux-x86_64/libvantrel.so linux-aarch64/libvantrel.so windows-x86_64/vantrel.dll \
    darwin-x86_64/libvantrel.dylib darwin-aarch64/libvantrel.dylib; do
  grep -q -x "native/$library" <<<"$listing" ||
    { echo "release_jar: native/$library is missing from the jar" >&2; exit 1; }
done

# The Maven artifacts: that jar under its Maven name, the POM, sources, javadoc.
pom=$(ls "$out/x86_64"/*.pom)
base=$(basename "$pom" .pom)
name=${base%-*} version=${base##*-}
group=$(sed -n 's:.*<groupId>\(.*\)</groupId>.*:\1:p' "$pom")
maven=$out/maven/${group//.//}/$name/$version
rm -rf "$out/maven"
mkdir -p "$maven"
cp "$out/vantrel.jar" "$maven/$name-$version.jar"
cp "$out/x86_64/$name-$version.pom" "$out/x86_64/$name-$version-sources.jar" \
   "$out/x86_64/$name-$version-javadoc.jar" "$maven/"
echo "release_jar: $out/vantrel.jar, with:"
grep '^native/' <<<"$listing" | sed 's/^/  /'
echo "release_jar: Maven artifacts in $maven"
