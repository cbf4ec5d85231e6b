#!/usr/bin/env bash
# With the extraction folder on a noexec mount (as /tmp often is), the load
# error names noexec and both properties, and vantrel.tmpdir pointing at a
# folder that allows executing files makes the jar work. Needs root for a
# private mount namespace; skipped (exit 77) without it.
#   noexec_tmpdir.sh JAVA CLASS_PATH
set -euo pipefail
java=$1 classpath=$2
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "skipped: needs root and unshare to mount a noexec folder privately"
  exit 77
fi
noexec=$(mktemp -d)
exec_ok=$(mktemp -d)
trap 'rmdir "$noexec"; rm -rf "$exec_ok"' EXIT
# Runs the round trip with java.io.tmpdir on a private noexec mount.
on_noexec() {
  unshare -m sh -c 'dir=$1; shift; mount -t tmpfs -o noexec tmpfs "$dir" && exec "$@"' sh "$noexec" \
    "$java" -Djava.library.path=/nonexistent -XX:-UsePerfData -Djava.io.tmpdir="$noexec" "$@" \
    -cp "$classpath" libpng.FreshModuleMain round-trip 2>&1
}
out=$(on_noexec)
echo "$out"
for hint in "is mounted noexec" "-Dvantrel.tmpdir" "-Dvantrel.library.path"; do
  case $out in *"$hint"*) ;; *) echo "missing from the error: $hint"; exit 1 ;; esac
done
out=$(on_noexec -Dvantrel.tmpdir="$exec_ok")
echo "$out"
case $out in "loaded from resource "*", read 3 x 2, red[5] 1.0") ;; *) exit 1 ;; esac
