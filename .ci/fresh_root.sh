#!/usr/bin/env bash
# The README on a machine that has nothing: makes a minimal Debian 12 root
# (debootstrap minbase), clones the commit into it as /root/vantrel, runs the
# README's two commands there as root exactly as printed, then saves the
# README's Quick start in a folder outside the clone and runs it as printed,
# then its "Building from source" lines, and installs the package they make
# and runs its demo. Fails when any of them fails.
#
# Needs root (debootstrap, mount, chroot) and Debian's mirror. Kept between
# runs, in /var/cache/vantrel-ci: the bare root as a tarball and the .debs
# apt downloads; each run unpacks a fresh copy of the bare root. Everything
# is mounted inside a mount and PID namespace of its own, so the mounts and
# every process in the root end with it, however this script ends.
#   .ci/fresh_root.sh [COMMIT]       (default HEAD: uncommitted changes are not seen)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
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
echo "fresh_root: a fresh minimal $suite root with a clone of $commit at /root/vantrel ($((SECONDS - start)) s)"

# The README's code blocks: the first block of a kind in a section.
block() {  # SECTION KIND
  awk -v section="## $1" -v open="\`\`\`$2" '
    $0 == section {in_section = 1; next}
    in_section && /^## / {exit}
    in_section && !inside && $0 == open {inside = 1; next}
    inside && /^```/ {exit}
    inside {print}' "$repo/README.md"
}
two_commands=$(block "Two commands" sh)
program=$(block "Quick start" java)
quick_start=$(block "Quick start" sh)
from_source=$(block "Building from source" sh)
class=$(sed -n 's/^public \(final \)\{0,1\}class \([A-Za-z0-9_]*\).*/\2/p' <<<"$program" | head -1)
if [ -z "$two_commands" ] || [ -z "$class" ] || [ -z "$quick_start" ] || [ -z "$from_source" ]; then
  echo "fresh_root: README.md lacks the two commands, the Quick start's program or commands," \
       "or the lines building from source" >&2
  exit 1
fi
printf '%s\n' "$two_commands" >"$root/root/two-commands.sh"
mkdir "$root/root/quickstart"
printf '%s\n' "$program" >"$root/root/quickstart/$class.java"
printf '%s\n' "$quick_start" >"$root/root/quick-start.sh"
printf '%s\n' "$from_source" >"$root/root/from-source.sh"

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
exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -euc '
    step() { echo; echo "fresh_root: $1"; t=$SECONDS; }
    step "the two commands, in ~/vantrel as root"
    cd ~/vantrel && bash -ex ~/two-commands.sh
    echo "fresh_root: the two commands passed ($((SECONDS - t)) s)"
    # What the tests made must be gone; the demo keeps its own folder, the
    # JVM its performance data.
    left=$(ls -A /tmp | grep -v -e "^vantrel-demo-" -e "^hsperfdata_" || true)
    if [ -n "$left$(ls -A /dev/shm)" ]; then
      echo "left in /tmp or /dev/shm:"; ls -la /tmp /dev/shm; exit 1
    fi
    step "the Quick start, in ~/quickstart"
    cd ~/quickstart && bash -ex ~/quick-start.sh
    echo "fresh_root: the Quick start passed ($((SECONDS - t)) s)"
    step "building from source, in ~/vantrel, with the packages it names for the package"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dpkg-dev file
    cd ~/vantrel && bash -ex ~/from-source.sh
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./build/vantrel_*.deb
    # Both launchers, the package one and the one in /usr/local, from a
    # folder outside the clone.
    cd ~/quickstart
    /usr/bin/vantrel-demo --help | sed -n 1p
    /usr/bin/vantrel-demo --gamma 2.2 halved.png from-package.png
    /usr/local/bin/vantrel-demo --gamma 2.2 halved.png from-usr-local.png
    echo "fresh_root: building from source passed ($((SECONDS - t)) s)"'
EOF
isolated --mount-proc="$root/proc" bash "$work/inside.sh" "$root" "$debs"

# The jar built there, on a second bare root that gets nothing but a JDK 22+:
# no libpng, zlib or C++ runtime, and native access by the documented flag.
echo
echo "fresh_root: the jar built there, on another bare $suite root with only a JDK 22+"
mkdir "$work/bare"
tar -C "$work/bare" -xf "$bare"
status=0
isolated bash "$repo/tests/bare_root_jvm.sh" "$work/bare" "$root/root/vantrel/build/vantrel.jar" || status=$?
case $status in
  0) ;;
  77) echo "fresh_root: skipped the bare JVM check: this machine has no JDK 22 or later" ;;
  *) exit "$status" ;;
esac
echo "fresh_root: passed on a fresh minimal $suite root in $((SECONDS - start)) s"
