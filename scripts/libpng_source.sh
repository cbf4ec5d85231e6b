#!/usr/bin/env bash
# Prints the path of a source tree of libpng (or zlib, or zlib-ng) in DIR,
# fetching it when it is not there yet: for libpng and zlib, Debian bookworm's
# source package at the one revision the tests were run with (Debian's
# patches applied), nothing else. When apt cannot get that revision it says
# so and fails; it never takes another. zlib-ng has no source package of its
# own in Debian: Debian's archive carries zlib-ng 2.2.4 as a component of
# trixie's node-yarnpkg source package, and that one file is fetched from the
# archive's pool and checked against its SHA-256 (from that package's .dsc).
# CMake builds the trees it is given (VANTREL_LIBPNG_SOURCE,
# VANTREL_ZLIB_SOURCE, VANTREL_ZLIB_NG_SOURCE) and fetches nothing itself.
# On failure it prints nothing on stdout, says why on stderr, and exits 1.
#   scripts/libpng_source.sh [DIR [libpng|zlib|zlib-ng]]  (default build-sources libpng)
#   scripts/libpng_source.sh --prepare-apt          (as root: only apt's deb-src entries)
#   scripts/libpng_source.sh --visible              (exit 0 when apt lists both revisions)
set -uo pipefail
# The revisions built into the jar's library. libpng stays at 1.6.39: later
# upstream versions decode some gamma-tagged files to different pixels.
libpng_pin=(libpng1.6 1.6.39-2+deb12u5 libpng1.6-1.6.39)
zlib_pin=(zlib 1:1.2.13.dfsg-1 zlib-1.2.13.dfsg)
# zlib-ng 2.2.4 (its test/, doc/ and win32/ folders removed by Debian): the
# file, its SHA-256 and size, as trixie's node-yarnpkg_4.1.0+dfsg-1.dsc lists them.
zlib_ng_pin=(node-yarnpkg 4.1.0+dfsg-1 zlib-ng-2.2.4)
zlib_ng_file=node-yarnpkg_4.1.0+dfsg.orig-zlib-ng.tar.xz
zlib_ng_sha256=c8390d72b059003d3e1d2e4c3596b2f0e2820e02cfd421b14dfe44d9db58fca5

dir=${1:-build-sources}
which=${2:-libpng}
case $which in
  libpng) pin=("${libpng_pin[@]}") ;;
  zlib) pin=("${zlib_pin[@]}") ;;
  zlib-ng) pin=("${zlib_ng_pin[@]}") ;;
  *) echo "libpng_source.sh: unknown source '$which' (libpng, zlib or zlib-ng)" >&2; exit 2 ;;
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

# The archive that apt takes bookworm from (zlib-ng's file is in its pool too).
archive() {
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $0 !~ /security/ && $3 ~ /^bookworm/ {print $2; exit}')
  [ -n "$mirror" ] || mirror=$(awk '/^URIs:/ && !/security/ && /debian\/?$/ {print $2; exit}' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null)
  echo "${mirror:-http://deb.debian.org/debian}"
}

# zlib-ng: the one component file from the pool, by apt's own downloader,
# which checks the SHA-256; then unpacked. No deb-src entry is needed.
fetch_zlib_ng() {
  local url
  url="$(archive)"
  url="${url%/}/pool/main/n/node-yarnpkg/$zlib_ng_file"
  mkdir -p "$dir" || fail "cannot create $dir"
  dir=$(cd "$dir" && pwd)
  work=$(mktemp -d "$dir/.fetch.XXXXXX") || fail "cannot write in $dir"
  echo "libpng_source.sh: fetching zlib-ng 2.2.4 from Debian's archive: $url (SHA-256 $zlib_ng_sha256)" >&2
  if timeout 300 /usr/lib/apt/apt-helper download-file "$url" "$work/$zlib_ng_file" \
       "SHA256:$zlib_ng_sha256" >"$work.log" 2>&1 &&
     tar -xJf "$work/$zlib_ng_file" -C "$work" && [ -f "$work/$tree/zlib.h.in" ]; then
    rm -rf "${dir:?}/$tree"
    mv "$work/$tree" "$dir/$tree" && echo "$package $version $zlib_ng_file" >"$dir/$tree/.complete"
  fi
  rm -rf "$work"
  if [ ! -e "$dir/$tree/.complete" ]; then
    grep -E '^(E|W):|Hash|SHA256' "$work.log" | grep -v unsandboxed >&2
    rm -f "$work.log"
    fail "the download of $zlib_ng_file failed or its SHA-256 differs (see above); no other file is taken"
  fi
  rm -f "$work.log"
}

if [ "$which" = zlib-ng ]; then
  if [ ! -e "$dir/$tree/.complete" ] || [ "$(cat "$dir/$tree/.complete")" != "$package $version $zlib_ng_file" ]; then
    fetch_zlib_ng
  fi
  (cd "$dir/$tree" && pwd)
  exit
fi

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
