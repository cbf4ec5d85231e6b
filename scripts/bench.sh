#!/usr/bin/env bash
# Runs the benchmarks: the codec against plain libpng (Google Benchmark), then
# vantrel against javax.imageio through a real JVM, on the same generated
# images (photo-like, flat, 16-bit; 256, 1024 and 4096 square), and prints the
# tables, the last of them loads on 1, 2, 4, 8 and all cores' threads. Takes
# a few minutes; run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench build-bench -DVANTREL_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
images=build-bench/images
mkdir -p "$images"
build-bench/bench/bench_codec "$images" --memory
echo
build-bench/bench/bench_codec "$images" --benchmark_enable_random_interleaving=true
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB"
# Other work on the machine shows in the thread table: the load before and after.
echo "load before the JVM run: $(cut -d' ' -f1-3 /proc/loadavg)"
java -Xmx8g -Dbench.baseline=build-bench/bench/libvantrel_bench_baseline.so \
  -cp build-bench/vantrel.jar:build-bench/vantrel-bench.jar Bench "$images"
echo "load after the JVM run: $(cut -d' ' -f1-3 /proc/loadavg)"
