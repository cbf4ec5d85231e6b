#!/usr/bin/env bash
# Prints the path of a source tree of libpng (or zlib) in DIR, fetching the
# pinned Debian source package (bookworm's, Debian's patches applied) when it
# is not there yet. libpng stays at 1.6.39, its newest Debian revision: later
# upstream versions decode some gamma-tagged files to different pixels.
# On failure it prints nothing on stdout, says why on stderr, and exits 1.
#   scripts/libpng_source.sh [DIR [libpng|zlib]]
#   scripts/libpng_source.sh --prepare-apt        (as root: only the deb-src entries and dpkg-dev)
set -uo pipefail
dir=${1:-build-fuzz/libpng}
which=${2:-libpng}
case $which in
  libpng) package=libpng1.6 upstream=1.6.39 tree=libpng1.6-1.6.39 ;;
  zlib) package=zlib upstream=1.2.13 tree=zlib-1.2.13.dfsg ;;
  *) echo "libpng_source.sh: unknown source '$which' (libpng or zlib)" >&2; exit 2 ;;
esac
fail() { echo "libpng_source.sh: cannot get the $package $upstream source: $*" >&2; exit 1; }

# apt-get source needs deb-src entries beside the system's deb entries (copied
# from the deb822 file, or from a classic sources.list) and dpkg-source.
# Adding them needs root; `--prepare-apt`, run as root, does only this step.
prepare_apt() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  if [ -z "$(versions)" ]; then
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $sudo tee /etc/apt/sources.list.d/vantrel-deb-src.sources >/dev/null
    elif grep -qs '^deb ' /etc/apt/sources.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
        $sudo tee /etc/apt/sources.list.d/vantrel-deb-src.list >/dev/null
    else
      fail "no Debian sources in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
    fi
    $sudo apt-get update -qq >/dev/null 2>&1 || fail "apt-get update failed"
  fi
  command -v dpkg-source >/dev/null ||
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      dpkg-dev >/dev/null 2>&1 || fail "cannot install dpkg-dev (for dpkg-source)"
}
versions() { apt-cache showsrc "$package" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -ruV; }
if [ "$dir" = --prepare-apt ]; then
  prepare_apt
  exit 0
fi

if [ ! -e "$dir/$tree/.complete" ]; then
  mkdir -p "$dir" || fail "cannot create $dir"
  dir=$(cd "$dir" && pwd)
  prepare_apt
  # Only the pinned upstream version, newest Debian revision first; the newest
  # listed is not always on the mirror, so try each.
  candidates=$(versions | grep -E "^([0-9]+:)?$upstream([.-]|$)")
  [ -n "$candidates" ] || fail "apt lists no source of $package $upstream (is this Debian bookworm?)"
  work=$(mktemp -d "$dir/.fetch.XXXXXX") || fail "cannot write in $dir"
  for version in $candidates; do
    if (cd "$work" && timeout 300 apt-get source -qq "$package=$version" >/dev/null 2>&1) &&
       [ -d "$work/$tree" ]; then
      rm -rf "${dir:?}/$tree"
      mv "$work/$tree" "$dir/$tree" && echo "$package $version" >"$dir/$tree/.complete"
      break
    fi
  done
  rm -rf "$work"
  [ -e "$dir/$tree/.complete" ] || fail "apt-get source $package failed for: $candidates"
fi
(cd "$dir/$tree" && pwd)
