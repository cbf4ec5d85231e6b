#!/usr/bin/env bash
# Prints the path of a source tree of libpng (or zlib, or zlib-ng) in DIR,
# fetching it when it is not there yet: for libpng and zlib, Debian bookworm's
# source package at the one revision the tests were run with (Debian's
# patches applied), nothing else. When apt cannot get that revision it says
# so and fails; it never takes another. zlib-ng has no source package of its
# own in Debian: Debian's archive carries zlib-ng 2.2.4 as a component of
# trixie's node-yarnpkg source package, and that one file is fetched from the
# archive's pool and checked against its SHA-256 (from that package's .dsc);
# the verified file is kept in DIR, for when the pool no longer has it.
# CMake builds the trees it is given (VANTREL_LIBPNG_SOURCE,
# VANTREL_ZLIB_SOURCE, VANTREL_ZLIB_NG_SOURCE) and fetches nothing itself.
# On failure it prints nothing on stdout, says why on stderr, and exits 1.
#   scripts/libpng_source.sh [DIR [libpng|zlib|zlib-ng]]  (default build-sources libpng)
#   scripts/libpng_source.sh --prepare-apt          (as root: only apt's deb-src entries)
#   scripts/libpng_source.sh --visible              (exit 0 when --prepare-apt has nothing to do)
#   scripts/libpng_source.sh --print-deb-src        (the deb-src entries --prepare-apt would add)
set -uo pipefail
# The revisions built into the jar's library: each package's source, its
# tree's folder, then its revisions, newest first. The first is the one
# wanted: the newest security revision of the pinned upstream version, whose
# decoded samples match the digest tables (tests/reference/pngsuite.tsv,
# tests/reference/corpus.tsv). Each later one is an older revision that also
# passed them, taken only when the wanted one cannot be had (not yet listed,
# or its files not downloadable), and then with a warning naming the wanted
# revision; none other is ever taken. libpng stays at 1.6.39: later upstream
# versions decode some gamma-tagged files to different pixels.
libpng_pin=(libpng1.6 libpng1.6-1.6.39 1.6.39-2+deb12u6 1.6.39-2+deb12u5)
zlib_pin=(zlib zlib-1.2.13.dfsg 1:1.2.13.dfsg-1+deb12u1 1:1.2.13.dfsg-1)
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
  zlib-ng) pin=("${zlib_ng_pin[0]}" "${zlib_ng_pin[2]}" "${zlib_ng_pin[1]}") ;;
  *) echo "libpng_source.sh: unknown source '$which' (libpng, zlib or zlib-ng)" >&2; exit 2 ;;
esac
package=${pin[0]} tree=${pin[1]} revisions=("${pin[@]:2}")
version=${revisions[0]}
fail() { echo "libpng_source.sh: cannot get the $package $version source: $*" >&2; exit 1; }

listed() {  # PACKAGE VERSION: whether apt lists that source revision
  local listing
  listing=$(apt-cache showsrc "$1" 2>/dev/null) && grep -qxF "Version: $2" <<<"$listing"
}
# Whether apt lists the wanted revisions (else the deb-src entries are missing or stale).
both_listed() { listed "${libpng_pin[0]}" "${libpng_pin[2]}" && listed "${zlib_pin[0]}" "${zlib_pin[2]}"; }
# Why PACKAGE VERSION cannot be had: the revisions apt does list. Debian's
# security archive keeps only the newest revision, and a point release drops
# older ones from the main archive: then a newer revision is to be pinned
# here, once the digest tables (tests/reference/pngsuite.tsv,
# tests/reference/corpus.tsv) pass with it; no other revision is ever taken.
unlisted() {  # PACKAGE VERSION
  local others
  others=$(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version: / {print $2}' | sort -u | paste -sd ' ')
  echo "apt lists no source package $1 $2 (it lists: ${others:-none});" \
    "with no deb-src entries, scripts/libpng_source.sh --prepare-apt (as root) adds them;" \
    "if $2 has left Debian's archive, pin the newer security revision in scripts/libpng_source.sh" \
    "once tests/reference/pngsuite.tsv and tests/reference/corpus.tsv pass with it"
}

# apt-get source needs deb-src entries for bookworm's main archive and its
# security archive, where the pinned revisions are. They are made from the
# system's own enabled deb entries of Debian's archive, as apt itself reads
# them (apt-get indextargets: no comment, no disabled entry or file, no other
# origin): the mirror of bookworm, and that of bookworm-security. A machine
# with no security entry (mmdebstrap makes none) gets Debian's own security
# archive, the only one that carries the security revisions. Run as root;
# only writes one file of deb-src entries and runs apt-get update once.
debian_entry() {  # SUITE: the URI of the first enabled deb entry of Debian's archive for SUITE
  local uri
  # With the Release files apt has, the origin tells Debian's archive from
  # another with a suite of the same name; before any update there are none.
  uri=$(apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(ORIGIN) $(REPO_URI)' 2>/dev/null |
    awk -v s="$1" '$1 == "deb" && $2 == s && $3 == "Debian" {print $4; exit}')
  [ -n "$uri" ] || uri=$(apt-get indextargets --no-release-info \
      --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v s="$1" '$1 == "deb" && $2 == s {print $3; exit}')
  echo "${uri%/}"
}
deb_src_entries() {  # prints the deb-src entries for apt's sources, or fails saying why
  local mirror security
  mirror=$(debian_entry bookworm)
  [ -n "$mirror" ] ||
    fail "apt's sources have no enabled deb entry for Debian bookworm, from which to make deb-src entries"
  security=$(debian_entry bookworm-security)
  if [ -z "$security" ]; then
    security=http://deb.debian.org/debian-security
    echo "libpng_source.sh: apt's sources have no enabled entry for bookworm-security; using Debian's: $security" >&2
  fi
  cat <<EOF
# Added by vantrel's scripts/libpng_source.sh: the source packages of libpng
# and zlib that vantrel builds into its library, from the system's own
# mirrors of bookworm and bookworm-security. Removing this file is safe.
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
}
deb_src_file=/etc/apt/sources.list.d/vantrel-deb-src.sources
# Whether --prepare-apt has nothing to do: apt lists the wanted revisions, or
# the deb-src entries are already those it would write and apt lists some
# tested revision of each (the wanted one has left the archive, or is not in
# it yet): another apt-get update would not change that, so none is run.
apt_ready() {
  both_listed && return 0
  [ "$(cat "$deb_src_file" 2>/dev/null)" = "$(deb_src_entries 2>/dev/null)" ] || return 1
  local pin revision
  for pin in libpng_pin zlib_pin; do
    declare -n p=$pin
    for revision in "${p[@]:2}"; do listed "${p[0]}" "$revision" && continue 2; done
    return 1
  done
}
prepare_apt() {
  apt_ready && return 0
  local entries file=$deb_src_file
  entries=$(deb_src_entries) || exit 1
  { echo "$entries" >"$file.new" && mv "$file.new" "$file"; } || fail "cannot write $file (run as root)"
  echo "libpng_source.sh: deb-src entries in $file ($(awk '/^URIs:/ {printf "%s ", $2}' "$file")); apt-get update" >&2
  apt-get update -qq >/dev/null 2>&1 || fail "apt-get update failed (run it to see why)"
}
case $dir in
  --prepare-apt)
    prepare_apt
    for pin in libpng_pin zlib_pin; do
      declare -n p=$pin
      listed "${p[0]}" "${p[2]}" && continue
      echo "libpng_source.sh: warning: $(unlisted "${p[0]}" "${p[2]}")" >&2
      for older in "${p[@]:3}"; do listed "${p[0]}" "$older" && continue 2; done
      exit 1
    done
    exit 0 ;;
  --visible) apt_ready; exit ;;
  --print-deb-src) deb_src_entries; exit ;;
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
# which checks the SHA-256; then unpacked. No deb-src entry is needed. The
# verified file is kept in DIR beside the tree: the pool drops it once
# node-yarnpkg 4.1.0+dfsg-1 is superseded, and from then on a kept copy (or
# one put there by hand, checked by the same SHA-256) is the only way to
# build zlib-ng in; without one the fetch fails naming the file and digest,
# and the library can still be built with zlib 1.2.13 in its place
# (-DVANTREL_ZLIB_NG_SOURCE= given empty).
fetch_zlib_ng() {
  local url kept
  url="$(archive)"
  url="${url%/}/pool/main/n/node-yarnpkg/$zlib_ng_file"
  mkdir -p "$dir" || fail "cannot create $dir"
  dir=$(cd "$dir" && pwd)
  kept=$dir/$zlib_ng_file
  work=$(mktemp -d "$dir/.fetch.XXXXXX") || fail "cannot write in $dir"
  : >"$work.log"
  if [ -f "$kept" ] && echo "$zlib_ng_sha256  $kept" | sha256sum -c --status; then
    echo "libpng_source.sh: zlib-ng 2.2.4 from the kept $kept (SHA-256 $zlib_ng_sha256)" >&2
    cp "$kept" "$work/$zlib_ng_file"
  else
    echo "libpng_source.sh: fetching zlib-ng 2.2.4 from Debian's archive: $url (SHA-256 $zlib_ng_sha256)" >&2
    timeout 300 /usr/lib/apt/apt-helper download-file "$url" "$work/$zlib_ng_file" \
      "SHA256:$zlib_ng_sha256" >"$work.log" 2>&1 && cp "$work/$zlib_ng_file" "$kept.part" && mv "$kept.part" "$kept"
  fi
  if [ -f "$work/$zlib_ng_file" ] && tar -xJf "$work/$zlib_ng_file" -C "$work" && [ -f "$work/$tree/zlib.h.in" ]; then
    rm -rf "${dir:?}/$tree"
    mv "$work/$tree" "$dir/$tree" && echo "$package $version $zlib_ng_file" >"$dir/$tree/.complete"
  fi
  rm -rf "$work"
  if [ ! -e "$dir/$tree/.complete" ]; then
    grep -E '^(E|W):|Hash|SHA256' "$work.log" | grep -v unsandboxed >&2
    rm -f "$work.log" "$kept.part"
    fail "the download of $url failed or its SHA-256 differs (see above); no other file is taken." \
      "When the file has left Debian's pool, put a copy of $zlib_ng_file with SHA-256" \
      "$zlib_ng_sha256 in $dir, or build with zlib 1.2.13 (-DVANTREL_ZLIB_NG_SOURCE= empty)"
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

# Fetches revision $1 into $dir/$tree; on failure says why on stderr and returns 1.
fetch_source() {
  local revision=$1 work
  listed "$package" "$revision" || { echo "libpng_source.sh: $(unlisted "$package" "$revision")" >&2; return 1; }
  work=$(mktemp -d "$dir/.fetch.XXXXXX") || fail "cannot write in $dir"
  echo "libpng_source.sh: fetching Debian's source package $package $revision into $dir" >&2
  if (cd "$work" && timeout 300 apt-get source -qq "$package=$revision" >"$work.log" 2>&1) &&
     [ -d "$work/$tree" ]; then
    rm -rf "${dir:?}/$tree"
    mv "$work/$tree" "$dir/$tree" && echo "$package $revision" >"$dir/$tree/.complete"
  fi
  rm -rf "$work"
  if [ "$(cat "$dir/$tree/.complete" 2>/dev/null)" != "$package $revision" ]; then
    grep -E '^(E|W):' "$work.log" | grep -v unsandboxed >&2
    rm -f "$work.log"
    echo "libpng_source.sh: apt-get source $package=$revision failed (see above)" >&2
    return 1
  fi
  rm -f "$work.log"
}

# The tree at the wanted revision, kept or fetched; else, with a warning
# naming the wanted one, at the newest older revision that can be had.
have() { [ "$(cat "$dir/$tree/.complete" 2>/dev/null)" = "$package $1" ]; }
if ! have "$version"; then
  command -v dpkg-source >/dev/null || fail "dpkg-source is missing (apt-get install dpkg-dev)"
  mkdir -p "$dir" || fail "cannot create $dir"
  dir=$(cd "$dir" && pwd)
  if ! fetch_source "$version"; then
    for older in "${revisions[@]:1}"; do
      if have "$older" || fetch_source "$older"; then
        echo "libpng_source.sh: warning: building $package $older, not the wanted $version," \
             "whose Debian security fixes it lacks: $version could not be had (see above)" >&2
        (cd "$dir/$tree" && pwd)
        exit
      fi
    done
    fail "no revision of ${revisions[*]} could be had (see above); no other revision is taken"
  fi
fi
(cd "$dir/$tree" && pwd)
