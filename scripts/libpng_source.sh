#!/usr/bin/env bash
# Prints the path of a libpng source tree in DIR (default build-fuzz/libpng),
# fetching Debian's source package of the installed libpng (patches applied)
# when it is not there yet. Prints nothing and fails when none can be had;
# fuzzing then falls back to the system's (uninstrumented) libpng.
#   scripts/libpng_source.sh [DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz/libpng}
found=$(ls -d "$dir"/libpng1.6-*/ 2>/dev/null | head -1)
if [ -z "$found" ]; then
  mkdir -p "$dir"
  # Source packages need a deb-src entry beside the system's deb entries.
  list=/etc/apt/sources.list.d/vantrel-deb-src.sources
  if [ ! -e "$list" ] && [ -r /etc/apt/sources.list.d/debian.sources ] && [ "$(id -u)" -eq 0 ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
    apt-get update -qq >/dev/null 2>&1
  fi
  dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null 2>&1
  # The newest version listed is not always on the mirror; try each.
  for version in $(apt-cache showsrc libpng1.6 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV); do
    (cd "$dir" && timeout 120 apt-get source -qq "libpng1.6=$version" >/dev/null 2>&1)
    found=$(ls -d "$dir"/libpng1.6-*/ 2>/dev/null | head -1)
    [ -n "$found" ] && break
  done
fi
[ -n "$found" ] && [ -e "$found/png.h" ] || exit 1
(cd "$found" && pwd)
