#!/usr/bin/env bash
# Runs the benchmarks: the codec against plain libpng (Google Benchmark), then
# vantrel against javax.imageio through a real JVM, on the same generated
# images (photo-like, flat, 16-bit; 256, 1024 and 4096 square), and prints the
# tables, the last of them loads on 1, 2, 4, 8 and all cores' threads. Takes
# a few minutes; run it on an otherwise idle machine. By default the build has
# zlib-ng built in; a second build folder and CMake options time another,
# e.g. zlib 1.2.13 in place of zlib-ng:
#   scripts/bench.sh [BUILD_DIR [CMAKE_OPTION...]]
#   scripts/bench.sh build-bench-zlib -DVANTREL_ZLIB_NG_SOURCE=
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[ $# -eq 0 ] || shift
configured=$(scripts/setup.sh bench "$build" -DVANTREL_BENCH=ON -DBUILD_TESTING=OFF "$@")
grep -E '^setup: libpng: ' <<<"$configured" || true
images=$build/images
mkdir -p "$images"
"$build"/bench/bench_codec "$images" --memory
echo
"$build"/bench/bench_codec "$images" --benchmark_enable_random_interleaving=true
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB"
# Other work on the machine shows in the thread table: the load before and after.
echo "load before the JVM run: $(cut -d' ' -f1-3 /proc/loadavg)"
java -Xmx8g -Dbench.baseline="$build"/bench/libvantrel_bench_baseline.so \
  -cp "$build"/vantrel.jar:"$build"/vantrel-bench.jar Bench "$images"
echo "load after the JVM run: $(cut -d' ' -f1-3 /proc/loadavg)"
# The save in bands (PNG.write with an Executor) against today's save, in C++
# and through the Java API.
echo
"$build"/bench/bench_parallel_save 7 "$images"
echo
java -Xmx8g -cp "$build"/vantrel.jar:"$build"/vantrel-parallel-bench.jar ParallelSaveBench "$images" 7
