#!/usr/bin/env bash
# Runs the benchmarks and prints their tables: the codec against the system's
# libpng and zlib, libspng, stb_image and libdeflate's inflate (bench_codec, one
# process, rotating order), the memory of a load (in a fresh process), then
# vantrel against javax.imageio and the system's libpng through a real JVM
# (bench/java/Bench.java), its last tables loads and saves on 1, 2, 4, 8 and all
# cores' threads. Each table states the machine's load average; the thread
# tables need an otherwise idle machine. Takes about ten minutes. By default
# the build has zlib-ng built in; a second build folder and CMake options time
# another, e.g. zlib 1.2.13 in place of zlib-ng:
#   bench/scripts/bench.sh [BUILD_DIR [CMAKE_OPTION...]]
#   bench/scripts/bench.sh build-bench-zlib -DVANTREL_ZLIB_NG_SOURCE=
# The JMH benchmarks of the Java API are bench/jmh (bench/scripts/bench_jmh.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
[ $# -eq 0 ] || shift
configured=$(scripts/setup.sh bench "$build" -DVANTREL_BENCH=ON -DBUILD_TESTING=OFF "$@")
grep -E '^setup: libpng: ' <<<"$configured" || true
images=$build/images
mkdir -p "$images"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB"
"$build"/bench/bench_codec "$images" --memory
echo
"$build"/bench/bench_codec "$images"
echo
java -Xmx8g -Dbench.baseline="$build"/bench/libvantrel_bench_baseline.so \
  -cp "$build"/vantrel.jar:"$build"/vantrel-bench.jar Bench "$images"
# The save in bands (PNG.write with an Executor) against today's save, in C++
# and through the Java API.
echo
"$build"/bench/bench_parallel_save 7 "$images"
echo
java -Xmx8g -cp "$build"/vantrel.jar:"$build"/vantrel-parallel-bench.jar ParallelSaveBench "$images" 7
