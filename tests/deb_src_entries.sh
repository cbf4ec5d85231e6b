#!/usr/bin/env bash
# The deb-src entries scripts/libpng_source.sh makes for libpng's and zlib's
# source packages, for a table of apt configurations: taken from enabled deb
# entries of Debian bookworm only, as apt itself reads them (a comment line,
# an entry or a file that is disabled, another distribution's suite never
# count); Debian's security archive when no entry names bookworm-security;
# a clear failure when none names bookworm. apt reads each configuration
# from a folder of its own (APT_CONFIG); nothing of the system's is read or
# changed, and nothing is fetched.
#   deb_src_entries.sh
set -uo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/scripts/libpng_source.sh
command -v apt-get >/dev/null || { echo "skipped: needs apt-get"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

debian_sources='Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# http://snapshot.debian.org/archive/debian-security/20250520T000000Z
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
third_party='Types: deb
URIs: https://third-party.example/node
Suites: nodistro
Components: main'
disabled='Types: deb
Enabled: no
URIs: http://disabled.example/debian
Suites: bookworm bookworm-security
Components: main'

# case NAME EXPECTED FILE=CONTENT...: EXPECTED is the two URIs, or "fails: TEXT".
case_() {
  local name=$1 expected=$2 dir=$work/$1 out status uris
  shift 2
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache"
  : >"$dir/sources.list"
  for file in "$@"; do printf '%s\n' "${file#*=}" >"$dir/${file%%=*}"; done
  cat >"$dir/apt.conf" <<CONF
Dir::Etc::sourcelist "$dir/sources.list";
Dir::Etc::sourceparts "$dir/parts";
Dir::State::lists "$dir/lists";
Dir::Cache "$dir/cache";
CONF
  out=$(APT_CONFIG=$dir/apt.conf "$script" --print-deb-src 2>&1)
  status=$?
  uris=$(awk '/^URIs:/ {printf "%s%s", sep, $2; sep = " "}' <<<"$out")
  case $expected in
    "fails: "*)
      if [ "$status" -ne 0 ] && [[ $out == *"${expected#fails: }"* ]]; then echo "ok: $name"; return; fi ;;
    *)
      if [ "$status" -eq 0 ] && [ "$uris" = "$expected" ]; then echo "ok: $name"; return; fi ;;
  esac
  echo "FAILED: $name: expected $expected; got (status $status): $out"
  failed=$((failed + 1))
}

case_ "Debian's own debian.sources, with commented snapshot lines" \
  "http://deb.debian.org/debian http://deb.debian.org/debian-security" \
  "parts/debian.sources=$debian_sources"
case_ "a disabled entry and another distribution's sorted first" \
  "http://deb.debian.org/debian http://deb.debian.org/debian-security" \
  "parts/aaa-disabled.sources=$disabled" "parts/aab-node.sources=$third_party" \
  "parts/debian.sources=$debian_sources"
case_ "a disabled file of Debian entries is not read" \
  "http://deb.debian.org/debian http://deb.debian.org/debian-security" \
  "parts/aaa.list.disabled=deb http://disabled.example/debian bookworm main" \
  "parts/debian.sources=$debian_sources"
case_ "one-line entries: a mirror, a commented line before it" \
  "http://mirror.example/debian http://mirror.example/debian-security" \
  "sources.list=# deb http://commented.example/debian bookworm main
deb http://mirror.example/debian bookworm main
deb http://mirror.example/debian-security bookworm-security main"
case_ "no security entry (as mmdebstrap makes): Debian's security archive" \
  "http://mirror.example/debian http://deb.debian.org/debian-security" \
  "sources.list=deb http://mirror.example/debian bookworm main"
case_ "no enabled bookworm entry: a failure that says so" \
  "fails: no enabled deb entry for Debian bookworm" \
  "parts/disabled.sources=$disabled" "parts/node.sources=$third_party"

[ "$failed" -eq 0 ] || { echo "$failed case(s) failed"; exit 1; }
