#!/usr/bin/env bash
# vantrel's save in bands against mtpng's, on the same pinned cores, the two
# programs alternating pass by pass so that both meet the same machine:
# each pass runs bench_parallel_save (vantrel's band encoder from float
# planes to PNG bytes in memory) and then the Rust harness (mtpng from 8-bit
# RGBA rows, deflating with vantrel's own zlib-ng), ROUNDS rounds each, and
# prints one row per image and pass: the median wall-clock ms of one band
# and of 4 and 8 threads in each, and their ratios. The Rust harness is the
# one bench/run_rust.sh builds into BUILD/rust.
#   bench/save_vs_mtpng.sh IMAGES_DIR [PASSES] [ROUNDS] [CORES] [BUILD]
set -euo pipefail
images=${1:?usage: bench/save_vs_mtpng.sh IMAGES_DIR [PASSES] [ROUNDS] [CORES] [BUILD]}
passes=${2:-3}
rounds=${3:-5}
cores=${4:-6-13}
build=${5:-build}
save=$build/bench/bench_parallel_save
rust=$build/rust/release/vantrel-rust-bench
for tool in "$save" "$rust"; do
  [ -x "$tool" ] || { echo "save_vs_mtpng.sh: skipped: no $tool (build with the benchmarks; bench/run_rust.sh)"; exit 0; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The medians of one program's output, a line "IMAGE ONE FOUR EIGHT" an image:
# vantrel's "bands, 1 thread", "4 threads" and "8 threads" rows (bandCount's
# bands), mtpng's rows for a pool of 1, 4 and 8 threads.
vantrel_medians() {
  awk '/^[a-z0-9-]+ \([0-9]+x[0-9]+\)/ {image = $1}
       /^  bands, 1 thread / {one[image] = $5}
       /^  4 threads  / {four[image] = $4}
       /^  8 threads  / {eight[image] = $4; print image, one[image], four[image], eight[image]}' "$1"
}
mtpng_medians() {
  awk '/^[a-z0-9-]+\.png \(/ {image = $1; sub(/\.png$/, "", image)}
       /^  mtpng save, 1 thread / {one = $5}
       /^  mtpng save, 4 threads / {four = $5}
       /^  mtpng save, 8 threads / {eight = $5; print image, one, four, eight}' "$1"
}

echo "cores $cores; $rounds rounds a program a pass; machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| image | pass | vantrel 1 band | mtpng 1 thread | vantrel 4 threads | mtpng 4 | vantrel 8 threads | mtpng 8 | ratio 1 / 4 / 8 |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
for ((p = 1; p <= passes; p++)); do
  taskset -c "$cores" "$save" "$rounds" "$images" >"$out/vantrel.txt"
  taskset -c "$cores" "$rust" "$images" "$rounds" >"$out/mtpng.txt"
  vantrel_medians "$out/vantrel.txt" | sort >"$out/v"
  mtpng_medians "$out/mtpng.txt" | sort >"$out/m"
  join "$out/v" "$out/m" | while read -r image v1 v4 v8 m1 m4 m8; do
    ratios=$(awk -v a="$v1" -v b="$m1" -v c="$v4" -v d="$m4" -v e="$v8" -v f="$m8" \
      'BEGIN { printf "%.2f / %.2f / %.2f", a / b, c / d, e / f }')
    echo "| $image | $p | $v1 | $m1 | $v4 | $m4 | $v8 | $m8 | $ratios |"
  done
done
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
