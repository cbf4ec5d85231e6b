#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the
# given number of seconds (default 60) from the seed corpus, PngSuite and the
# kept crashers. Any finding fails the run and is left in build-fuzz/findings/;
# keep it in fuzz/crashers/ once fixed.
#   scripts/fuzz.sh [SECONDS] [WORKERS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
# libpng and zlib-ng (as in the jar's library) are built in, instrumented,
# so that the fuzzer sees coverage inside libpng too: setup.sh fetches their
# Debian sources (scripts/libpng_source.sh) and fails when it cannot. Then
# this fails too: fuzzing the system's uninstrumented libpng would look like
# a run and find nothing in libpng.
if ! CC=clang CXX=clang++ scripts/setup.sh fuzz build-fuzz -DVANTREL_FUZZ=ON -DVANTREL_JAVA=OFF \
       -DVANTREL_BUNDLED_LIBPNG=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; then
  echo "fuzzing: cannot build the fuzz targets with an instrumented libpng (see above); nothing fuzzed" >&2
  exit 1
fi
libpng_src=$(sed -n 's/^VANTREL_LIBPNG_SOURCE:PATH=//p' build-fuzz/CMakeCache.txt)
zlib_ng_src=$(sed -n 's/^VANTREL_ZLIB_NG_SOURCE:PATH=//p' build-fuzz/CMakeCache.txt)
if [ -z "$libpng_src" ]; then
  echo "fuzzing: build-fuzz does not build libpng in (VANTREL_LIBPNG_SOURCE is empty); nothing fuzzed" >&2
  exit 1
fi
echo "fuzzing with libpng and zlib-ng built from $libpng_src and $zlib_ng_src"

root=$(pwd)
findings=build-fuzz/findings
rm -rf "$findings" build-fuzz/work
mkdir -p "$findings"
failed=no
for target in reader writer; do
  corpus=build-fuzz/work/$target
  mkdir -p "$corpus"
  if [ "$target" = reader ]; then
    cp fuzz/corpus/* tests/pngsuite/*.png fuzz/crashers/* "$corpus"/
    extra=(-dict="$root/fuzz/png.dict")
  else
    extra=()
  fi
  echo "fuzzing $target for ${seconds}s"
  status=0
  (cd build-fuzz/work && "../fuzz/fuzz_$target" "$target" ${extra[@]+"${extra[@]}"} \
      -max_len=8192 -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$root/$findings/$target-" \
      >"$target.log" 2>&1) || status=$?
  grep -h -E "stat::number_of_executed_units|cov:" build-fuzz/work/$target.log build-fuzz/work/fuzz-*.log 2>/dev/null | tail -2 || true
  # A finding ends the fuzzer with status 1 and an artifact; any other
  # failure (killed, out of memory without an artifact, a crash of the
  # fuzzer itself) is reported as such, not as "no findings".
  if [ "$status" -ne 0 ] && ! ls "$findings/$target-"* >/dev/null 2>&1; then
    tail -20 build-fuzz/work/$target.log
    echo "fuzzing: the $target fuzzer ended abnormally (exit status $status) without a finding"
    failed=yes
  fi
  rm -f build-fuzz/work/fuzz-*.log
done
if [ -n "$(ls -A "$findings")" ]; then
  echo "fuzzing found inputs that fail:"
  ls -l "$findings"
  exit 1
fi
[ "$failed" = no ] || exit 1
echo "fuzzing: no findings"
