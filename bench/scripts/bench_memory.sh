#!/usr/bin/env bash
# Native memory and collector cost of reads at scale, against javax.imageio:
# what a pool of 64 and of 200 threads keeps idle after each read a 4096 x 4096
# file, and the images/s of PNG.read (new planes), the reuse form and
# ImageIO.read on 1, 2, 4 and 8 threads with the default heap, then on 1 and 8
# with the heap settings docs/memory.md names. Each case runs in a JVM of its own.
# Uses the build's vantrel.jar and library (built by scripts/test.sh or
# scripts/demo.sh); takes several minutes; run it on an otherwise idle machine.
#   bench/scripts/bench_memory.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
classes=$build/memory-bench
images=$build/memory-bench-images
mkdir -p "$classes" "$images"
javac -d "$classes" -cp "$build/vantrel.jar" "$root/bench/java/MemoryBench.java"
run() { java -Djava.library.path="$build" -cp "$build/vantrel.jar:$classes" "$@"; }
run MemoryBench make "$images/4096" 4096 1
run MemoryBench make "$images/1024" 1024 16

echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Idle after a pool's reads of one 4096 x 4096 file (each thread one read, 4 at a time;"
echo "heap committed and touched first, so the growth is native memory; default cache bound):"
for threads in 64 200; do
  for reader in vantrel imageio; do
    run -Xms4g -Xmx4g -XX:+AlwaysPreTouch MemoryBench idle "$reader" "$threads" "$images/4096/photo-4096-0.png"
  done
done
echo
echo "Reads of 16 distinct photo-like 1024 x 1024 files, images/s (median of 5 interleaved runs, range),"
echo "with the collectors' pauses and the minor page faults per image."
echo "Default heap; load $(cut -d' ' -f1-3 /proc/loadavg):"
run MemoryBench rates "$images/1024" 1 2 4 8
for options in "-Xms4g -Xmx4g" "-XX:+UseParallelGC" "-XX:G1HeapRegionSize=16m"; do
  echo
  echo "1 and 8 threads, $options; load $(cut -d' ' -f1-3 /proc/loadavg):"
  run $options MemoryBench rates "$images/1024" 1 8
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
