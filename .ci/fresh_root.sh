#!/usr/bin/env bash
# The README on a machine that has nothing, as a user runs it: makes a
# minimal Debian 12 root (debootstrap minbase) with a clone of the commit,
# and there (.ci/in_root.sh) a normal user with sudo, who runs with LANG
# unset (.ci/as_user.sh) exactly as printed in the README and the docs: the
# two commands, the Quick start (in a folder outside the clone), the lines of
# "Building from source" in docs/building.md (then installs the package they make and runs both
# launchers), and the Maven lines on a project of the README's POM and the
# Quick start's program. Then nothing in the user's home may be owned by
# root. Last, the jar built there runs in a second bare root that has only a
# JDK 22+. Fails when any of them fails. With --package-to DIR, the Debian
# package the user built is copied into DIR, for scripts/package_test.sh to
# check without building it again.
#
# Needs root (debootstrap, mount, chroot) and Debian's mirror. Kept between
# runs, in /var/cache/vantrel-ci: the bare root as a tarball and the .debs
# apt downloads; each run unpacks a fresh copy of the bare root. Everything
# is mounted inside a mount and PID namespace of its own, so the mounts and
# every process in the root end with it, however this script ends.
#   .ci/fresh_root.sh [--package-to DIR] [COMMIT]   (default HEAD: uncommitted changes are not seen)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
package_to=""
if [ "${1:-}" = --package-to ]; then package_to=$2; shift 2; fi
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root: needs root, to make and enter a Debian root (debootstrap, mount, chroot)" >&2
  exit 1
fi
command -v debootstrap >/dev/null ||
  { echo "fresh_root: needs debootstrap: apt-get install debootstrap" >&2; exit 1; }

suite=bookworm
mirror=http://deb.debian.org/debian
cache=/var/cache/vantrel-ci
bare=$cache/$suite-minbase.tar
debs=$cache/archives
mkdir -p "$debs/partial"

work=$(mktemp -d /var/tmp/vantrel-fresh-root.XXXXXX)
root=$work/root
child=""
cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM HUP
  # unshare waits out every signal but KILL; its child, the first process of
  # the namespace, is then killed, and with it every process in the root,
  # and the mounts go with the namespace. Unmount anything else under $work.
  [ -z "$child" ] || { kill -KILL "$child"; wait "$child"; } 2>/dev/null
  awk -v w="$work/" 'index($2, w) == 1 {print $2}' /proc/self/mounts | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m"; done
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in its own mount and PID namespaces, in the background so
# that a signal to this script is handled at once, and waits for it.
isolated() {
  unshare --mount --propagation private --pid --fork --kill-child "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return "$status"
}

start=$SECONDS
if [ ! -e "$bare" ]; then
  echo "fresh_root: making the bare $suite root (kept in $bare)"
  isolated debootstrap --variant=minbase "$suite" "$work/bare" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  rm -f "$work"/bare/var/cache/apt/archives/*.deb
  tar -C "$work/bare" -cf "$bare.part" . && mv "$bare.part" "$bare"
  rm -rf --one-file-system "$work/bare"
fi
mkdir "$root"
tar -C "$root" -xf "$bare"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-checkout "$repo" "$root/root/vantrel"
git -C "$root/root/vantrel" -c advice.detachedHead=false checkout --quiet "$commit"
echo "fresh_root: a fresh minimal $suite root with a clone of $commit ($((SECONDS - start)) s)"

# The command blocks of the README and the docs: the first block of a kind
# in a section of a file.
block() {  # FILE SECTION KIND
  awk -v section="## $2" -v open="\`\`\`$3" '
    $0 == section {in_section = 1; next}
    in_section && /^## / {exit}
    in_section && !inside && $0 == open {inside = 1; next}
    inside && /^```/ {exit}
    inside {print}' "$repo/$1"
}
two_commands=$(block README.md "Two commands" sh)
program=$(block README.md "Quick start" java)
quick_start=$(block README.md "Quick start" sh)
from_source=$(block docs/building.md "Building from source" sh)
maven_pom=$(block README.md "Maven offline, from Debian's repository" xml)
maven=$(block README.md "Maven offline, from Debian's repository" sh)
class=$(sed -n 's/^public \(final \)\{0,1\}class \([A-Za-z0-9_]*\).*/\2/p' <<<"$program" | head -1)
if [ -z "$two_commands" ] || [ -z "$class" ] || [ -z "$quick_start" ] || [ -z "$from_source" ] ||
   [ -z "$maven_pom" ] || [ -z "$maven" ]; then
  echo "fresh_root: README.md lacks the two commands, the Quick start's program or commands," \
       "or the Maven POM and lines, or docs/building.md the lines building from source" >&2
  exit 1
fi
# What CI puts in the root, outside the user's home: the blocks and
# the user's part of the run.
mkdir "$root/ci"
printf '%s\n' "$two_commands" >"$root/ci/two-commands.sh"
printf '%s\n' "$program" >"$root/ci/$class.java"
echo "$class" >"$root/ci/class"
printf '%s\n' "$quick_start" >"$root/ci/quick-start.sh"
printf '%s\n' "$from_source" >"$root/ci/from-source.sh"
printf '%s\n' "$maven_pom" >"$root/ci/pom.xml"
printf '%s\n' "$maven" >"$root/ci/maven.sh"
cp "$root/root/vantrel/.ci/as_user.sh" "$root/ci/as_user.sh"

# Inside: /dev with the usual devices and terminals of its own (apt logs to
# one), the root's own /dev/shm, and the cached .debs; the root keeps its own
# /tmp.
cat >"$work/inside.sh" <<'EOF'
set -eu
root=$1 debs=$2
# The root a mount point of its own, as / is on a machine: tools that change
# the propagation of / (unshare -m, which a test uses) need that.
mount --rbind "$root" "$root"
mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
for d in null zero full random urandom tty; do
  touch "$root/dev/$d"
  mount --bind "/dev/$d" "$root/dev/$d"
done
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mkdir "$root/dev/shm" "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount --bind "$debs" "$root/var/cache/apt/archives"
exec chroot "$root" /usr/bin/env -i HOME=/root \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash /root/vantrel/.ci/in_root.sh
EOF
isolated --mount-proc="$root/proc" bash "$work/inside.sh" "$root" "$debs"
if [ -n "$package_to" ]; then
  mkdir -p "$package_to"
  cp "$root"/home/dev/vantrel/build-deb/vantrel_*.deb "$package_to/"
  echo "fresh_root: the package built there copied into $package_to"
fi

# The jar built there, on a second bare root that gets nothing but a JDK 22+:
# no libpng, zlib or C++ runtime, and native access by the documented flag.
echo
echo "fresh_root: the jar built there, on another bare $suite root with only a JDK 22+"
mkdir "$work/bare"
tar -C "$work/bare" -xf "$bare"
status=0
isolated bash "$repo/tests/bare_root_jvm.sh" "$work/bare" "$root/home/dev/vantrel/build/vantrel.jar" || status=$?
case $status in
  0) ;;
  77) echo "fresh_root: skipped the bare JVM check: this machine has no JDK 22 or later" ;;
  *) exit "$status" ;;
esac
echo "fresh_root: passed on a fresh minimal $suite root in $((SECONDS - start)) s"
