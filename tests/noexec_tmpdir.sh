#!/usr/bin/env bash
# The jar's library extracted where it cannot work: on a noexec mount (as /tmp
# often is) and on a full one. Each time another libvantrel.so (the jar's own,
# copied) lies in java.library.path as a decoy: the error names the real cause
# and both properties, and the decoy is never loaded. Then vantrel.tmpdir
# pointing at a folder that allows executing files makes the jar work. Needs
# root for a private mount namespace; skipped (exit 77) without it.
#   noexec_tmpdir.sh JAVA CLASS_PATH
set -euo pipefail
java=$1 classpath=$2
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "skipped: needs root and unshare to mount a noexec folder privately"
  exit 77
fi
mountpoint=$(mktemp -d)
exec_ok=$(mktemp -d)
decoy=$(mktemp -d)
trap 'rmdir "$mountpoint"; rm -rf "$exec_ok" "$decoy"' EXIT
jarfile=$(readlink -f "${classpath%%:*}")
(cd "$decoy" && "$(dirname "$(readlink -f "$(command -v "$java")")")/jar" xf "$jarfile" native/linux-x86_64/libvantrel.so)
mv "$decoy/native/linux-x86_64/libvantrel.so" "$decoy/"
# Runs the round trip with java.io.tmpdir on a private tmpfs mounted with the
# options $1, the decoy in java.library.path.
on_mount() {
  local options=$1
  shift
  unshare -m sh -c 'dir=$1 options=$2; shift 2; mount -t tmpfs -o "$options" tmpfs "$dir" && exec "$@"' sh \
    "$mountpoint" "$options" "$java" -Djava.library.path="$decoy" -XX:-UsePerfData -Djava.io.tmpdir="$mountpoint" \
    "$@" -cp "$classpath" libpng.FreshModuleMain round-trip 2>&1
}
expect() {  # expect OUTPUT TEXT...: each TEXT in OUTPUT, and no sign of a loaded library
  local out=$1
  shift
  for text in "$@"; do
    case $out in *"$text"*) ;; *) echo "missing from the error: $text"; exit 1 ;; esac
  done
  case $out in *"loaded from"*) echo "a library was loaded"; exit 1 ;; esac
}
out=$(on_mount noexec)
echo "$out"
expect "$out" "is on a file system mounted noexec" "-Dvantrel.tmpdir" "-Dvantrel.library.path"
out=$(on_mount size=16k)
echo "$out"
expect "$out" "failed: no space left there" "-Dvantrel.tmpdir" "-Dvantrel.library.path"
out=$(on_mount noexec -Dvantrel.tmpdir="$exec_ok")
echo "$out"
case $out in "loaded from resource "*", read 3 x 2, red[5] 1.0") ;; *) exit 1 ;; esac
