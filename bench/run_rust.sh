#!/usr/bin/env bash
# Builds and runs the Rust contenders (bench/rust: the png crate, zune-png and
# mtpng) on the benchmark images, with cargo from Rust's package registry.
# mtpng deflates with vantrel's own zlib-ng (the static library the build
# made), named to libz-sys through a pkg-config file of its own, so that the
# save tables compare the same deflater. Skips, saying why, where cargo or
# the build's zlib-ng is missing.
#   bench/run_rust.sh IMAGES_DIR [ROUNDS] [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
images=${1:?usage: bench/run_rust.sh IMAGES_DIR [ROUNDS] [BUILD]}
rounds=${2:-5}
build=$(cd "${3:-$root/build}" && pwd)
if ! command -v cargo >/dev/null; then
  echo "run_rust.sh: skipped: cargo is not installed (the Rust contenders need it)"
  exit 0
fi
zng=$build/zlib-ng
if [ ! -f "$zng/libz.a" ] || [ ! -f "$zng/zlib.h" ]; then
  echo "run_rust.sh: skipped: $zng has no libz.a and zlib.h (build vantrel first)"
  exit 0
fi
target=$build/rust
mkdir -p "$target/pkgconfig"
cat >"$target/pkgconfig/zlib.pc" <<PC
Name: zlib
Description: vantrel's zlib-ng, in zlib's form
Version: 1.3.1
Libs: -L$zng -lz
Cflags: -I$zng
PC
# The static library only: -lz in that folder is libz.a.
PKG_CONFIG_PATH=$target/pkgconfig ZLIB_STATIC=1 CARGO_TARGET_DIR=$target \
  cargo build -q --release -j 8 --manifest-path "$root/bench/rust/Cargo.toml"
"$target/release/vantrel-rust-bench" "$images" "$rounds"
