#!/usr/bin/env bash
# Prints the path of a source tree of libpng (or zlib) in DIR, fetching it
# when it is not there yet: Debian bookworm's source package at the one
# revision the tests were run with (Debian's patches applied), nothing else.
# When apt cannot get that revision it says so and fails; it never takes
# another. CMake builds the trees it is given (VANTREL_LIBPNG_SOURCE,
# VANTREL_ZLIB_SOURCE) and fetches nothing itself.
# On failure it prints nothing on stdout, says why on stderr, and exits 1.
#   scripts/libpng_source.sh [DIR [libpng|zlib]]    (default build-sources libpng)
#   scripts/libpng_source.sh --prepare-apt          (as root: only apt's deb-src entries)
#   scripts/libpng_source.sh --visible              (exit 0 when apt lists both revisions)
set -uo pipefail
# The revisions built into the jar's library. libpng stays at 1.6.39: later
# upstream versions decode some gamma-tagged files to different pixels.
libpng_pin=(libpng1.6 1.6.39-2+deb12u5 libpng1.6-1.6.39)
zlib_pin=(zlib 1:1.2.13.dfsg-1 zlib-1.2.13.dfsg)

dir=${1:-build-sources}
which=${2:-libpng}
case $which in
  libpng) pin=("${libpng_pin[@]}") ;;
  zlib) pin=("${zlib_pin[@]}") ;;
  *) echo "libpng_source.sh: unknown source '$which' (libpng or zlib)" >&2; exit 2 ;;
esac
package=${pin[0]} version=${pin[1]} tree=${pin[2]}
fail() { echo "libpng_source.sh: cannot get the $package $version source: $*" >&2; exit 1; }

listed() {  # PACKAGE VERSION: whether apt lists that source revision
  local listing
  listing=$(apt-cache showsrc "$1" 2>/dev/null) && grep -qxF "Version: $2" <<<"$listing"
}
both_listed() { listed "${libpng_pin[0]}" "${libpng_pin[1]}" && listed "${zlib_pin[0]}" "${zlib_pin[1]}"; }

# apt-get source needs deb-src entries: bookworm's main archive (from the
# system's own mirror when it names one) and its security archive, where the
# pinned libpng revision is. Run as root; only adds a file of deb-src entries.
prepare_apt() {
  both_listed && return 0
  local mirror security
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $0 !~ /security/ && $3 ~ /^bookworm/ {print $2; exit}')
  [ -n "$mirror" ] || mirror=$(awk '/^URIs:/ && !/security/ {print $2; exit}' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null)
  security=$(grep -h -o 'http[^ ]*debian-security' /etc/apt/sources.list \
    /etc/apt/sources.list.d/* 2>/dev/null | head -1)
  cat >/etc/apt/sources.list.d/vantrel-deb-src.sources <<EOF || fail "cannot write apt's sources (run as root)"
# Added by vantrel's scripts/libpng_source.sh: the source packages of libpng
# and zlib that vantrel builds into its library. Removing this file is safe.
Types: deb-src
URIs: ${mirror:-http://deb.debian.org/debian}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${security:-http://deb.debian.org/debian-security}
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq >/dev/null 2>&1 || fail "apt-get update failed"
}
case $dir in
  --prepare-apt) prepare_apt; both_listed || fail "apt lists no such revision even with deb-src entries"; exit 0 ;;
  --visible) both_listed; exit ;;
esac

if [ ! -e "$dir/$tree/.complete" ] || [ "$(cat "$dir/$tree/.complete")" != "$package $version" ]; then
  command -v dpkg-source >/dev/null || fail "dpkg-source is missing (apt-get install dpkg-dev)"
  listed "$package" "$version" ||
    fail "apt lists no source package of that revision (scripts/libpng_source.sh --prepare-apt, as root, adds the deb-src entries)"
  mkdir -p "$dir" || fail "cannot create $dir"
  dir=$(cd "$dir" && pwd)
  work=$(mktemp -d "$dir/.fetch.XXXXXX") || fail "cannot write in $dir"
  echo "libpng_source.sh: fetching Debian's source package $package $version into $dir" >&2
  if (cd "$work" && timeout 300 apt-get source -qq "$package=$version" >"$work.log" 2>&1) &&
     [ -d "$work/$tree" ]; then
    rm -rf "${dir:?}/$tree"
    mv "$work/$tree" "$dir/$tree" && echo "$package $version" >"$dir/$tree/.complete"
  fi
  rm -rf "$work"
  if [ ! -e "$dir/$tree/.complete" ]; then
    grep -E '^(E|W):' "$work.log" | grep -v unsandboxed >&2
    rm -f "$work.log"
    fail "apt-get source $package=$version failed (see above); no other revision is taken"
  fi
  rm -f "$work.log"
fi
(cd "$dir/$tree" && pwd)
