#!/usr/bin/env bash
# vantrel's decode against the png crate's and zune-png's, file by file, as
# thread CPU time on one pinned core, the two programs alternating: each round
# runs bench_codec --corpus (vantrel's decodeRGBA from memory) and then
# vantrel-rust-bench --corpus (both Rust decoders) on a list of that one file,
# each program giving the median of its 5 passes. The Rust harness is the one
# bench/run_rust.sh builds.
#   bench/decode_vs_rust.sh IMAGES_DIR [ROUNDS] [CORE] [BUILD]
set -euo pipefail
images=${1:?usage: bench/decode_vs_rust.sh IMAGES_DIR [ROUNDS] [CORE] [BUILD]}
rounds=${2:-3}
core=${3:-2}
build=${4:-build}
codec=$build/bench/bench_codec
rust=$build/rust/release/vantrel-rust-bench
for tool in "$codec" "$rust"; do
  [ -x "$tool" ] || { echo "decode_vs_rust.sh: skipped: no $tool (build with the benchmarks; bench/run_rust.sh)"; exit 0; }
done
list=$(mktemp)
trap 'rm -f "$list"' EXIT
echo "| image | round | vantrel CPU ms | png crate CPU ms | zune-png CPU ms | vantrel / png crate | vantrel / zune-png | load |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
for file in "$images"/photo-1024.png "$images"/photo-4096.png "$images"/flat-1024.png "$images"/flat-4096.png \
  "$images"/real-*.png; do
  [ -e "$file" ] || continue
  echo "$file" >"$list"
  for ((r = 1; r <= rounds; r++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    v=$(taskset -c "$core" "$codec" "$images" --corpus "$list" | sed -n 's/.* \([0-9.]*\) ms CPU per pass.*/\1/p')
    line=$(taskset -c "$core" "$rust" --corpus "$list" 5 | sed -n 's/^  thread CPU time: png crate \([0-9.]*\) ms, zune-png \([0-9.]*\) ms per pass.*/\1 \2/p')
    read -r p z <<<"$line"
    awk -v n="$(basename "$file" .png)" -v r="$r" -v v="$v" -v p="$p" -v z="$z" -v l="$load" \
      'BEGIN { printf "| %s | %d | %.2f | %.2f | %.2f | %.3f | %.3f | %s |\n", n, r, v, p, z, v / p, v / z, l }'
  done
done
