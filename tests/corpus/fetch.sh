#!/usr/bin/env bash
# Fetches the corpus of real PNG files the corpus check runs over: the PNGs of
# a few Debian packages (icon themes, documentation, game data, an image
# editor's data: 16-bit, palette, tRNS, interlaced, text chunks and ICC
# profiles among them), taken with `apt-get download` from the package cache
# and unpacked with `dpkg-deb -x`, at most PER_PACKAGE files of each (spread
# evenly over its sorted list), listed in DEST/files.txt with the valid files
# of the repository's PngSuite (tests/pngsuite: no Debian package here holds
# interlaced files). Files already fetched are kept. Exits 77, saying why,
# when the packages cannot be had.
#   tests/corpus/fetch.sh DEST [PER_PACKAGE]
set -euo pipefail
dest=$1 per_package=${2:-400}
packages=(tango-icon-theme gnome-icon-theme libgtk-3-doc pingus-data gimp-data imagemagick-6-doc)
suite=$(cd "$(dirname "$0")/../pngsuite" && pwd)
for tool in apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here (the corpus comes from Debian packages)"; exit 77; }
done
mkdir -p "$dest/debs" "$dest/tree"
: >"$dest/files.txt.new"
for package in "${packages[@]}"; do
  if ! ls "$dest/debs/${package}"_*.deb >/dev/null 2>&1; then
    if ! (cd "$dest/debs" && apt-get download "$package" >/dev/null 2>&1); then
      echo "skipped: apt-get download $package failed (no package cache reachable?)"
      exit 77
    fi
  fi
  tree=$dest/tree/$package
  if [ ! -d "$tree" ]; then
    dpkg-deb -x "$dest/debs/${package}"_*.deb "$tree.part" && mv "$tree.part" "$tree"
  fi
  mapfile -t all < <(find "$tree" -type f -name '*.png' 2>/dev/null | LC_ALL=C sort)
  count=${#all[@]}
  step=$(( count > per_package ? count / per_package : 1 ))
  for ((i = 0; i < count && i / step < per_package; i += step)); do printf '%s\n' "${all[i]}"; done >>"$dest/files.txt.new"
  echo "fetch.sh: $package: $count PNG files, $(( count < per_package ? count : per_package )) taken" >&2
done
find "$suite" -name '*.png' ! -name 'x*' | LC_ALL=C sort >>"$dest/files.txt.new"
mv "$dest/files.txt.new" "$dest/files.txt"
