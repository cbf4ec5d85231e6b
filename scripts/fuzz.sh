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
# libpng itself is built in, instrumented, when its source can be had, so
# that the fuzzer sees coverage inside libpng too.
if libpng_src=$(scripts/libpng_source.sh build-fuzz/libpng); then
  bundled=ON
  echo "fuzzing with libpng built from $libpng_src"
else
  libpng_src="" bundled=OFF
  echo "no libpng source: fuzzing against the system's libpng, which is not instrumented"
fi
CC=clang CXX=clang++ scripts/setup.sh fuzz build-fuzz -DVANTREL_FUZZ=ON -DVANTREL_JAVA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUNDLED_LIBPNG=$bundled \
  -DVANTREL_LIBPNG_SOURCE="$libpng_src" >/dev/null

root=$(pwd)
findings=build-fuzz/findings
rm -rf "$findings" build-fuzz/work
mkdir -p "$findings"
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
  set +e
  (cd build-fuzz/work && "../fuzz/fuzz_$target" "$target" ${extra[@]+"${extra[@]}"} \
      -max_len=8192 -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$root/$findings/$target-" \
      >"$target.log" 2>&1)
  set -e
  grep -h -E "stat::number_of_executed_units|cov:" build-fuzz/work/$target.log build-fuzz/work/fuzz-*.log 2>/dev/null | tail -2 || true
  rm -f build-fuzz/work/fuzz-*.log
done
if [ -n "$(ls -A "$findings")" ]; then
  echo "fuzzing found inputs that fail:"
  ls -l "$findings"
  exit 1
fi
echo "fuzzing: no findings"
