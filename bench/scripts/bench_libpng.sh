#!/usr/bin/env bash
# The jar's libvantrel.so (libpng and zlib built in from source, SSE2 filters,
# -O3) against one linked to the system's libpng, through the library itself
# in one JVM: checks that both decode PngSuite and the benchmark images to the
# same samples and encode them to the same bytes, then times loads and saves.
# Takes a few minutes; run it on an otherwise idle machine.
#   bench/scripts/bench_libpng.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh bench build-bench -DVANTREL_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
scripts/setup.sh bench build-bench-system -DVANTREL_BENCH=ON -DBUILD_TESTING=OFF -DVANTREL_BUNDLED_LIBPNG=OFF >/dev/null
images=build-bench/images
mkdir -p "$images"
# The benchmark images, made by the codec benchmark's first use of each.
build-bench/bench/bench_codec "$images" --images
classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
javac -encoding UTF-8 -d "$classes" bench/java/LibraryBench.java
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
java -Xmx8g -cp "$classes" LibraryBench build-bench/vantrel-classes.jar \
  build-bench/libvantrel.so bundled build-bench-system/libvantrel.so system \
  tests/pngsuite "$images"
