#!/usr/bin/env bash
# The README on a machine that has nothing, as a user runs it (docs/ci.md,
# "The README on a fresh Debian 12 root"): a minimal Debian 12 root with a
# clone of the commit, and there a normal user with sudo and LANG unset
# (.ci/fresh_root_inside.sh, .ci/fresh_root_user.sh) who runs the README's and
# the docs' blocks as printed; then the jar built there in a second bare root
# that has only a JDK 22+. With --package-to DIR, the Debian package the user
# built is copied into DIR, for .ci/jobs/debian_package.sh. Needs root.
#   .ci/jobs/fresh_root.sh [--package-to DIR] [COMMIT]   (default HEAD: uncommitted changes are not seen)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/lib.sh" fresh_root
package_to=""
if [ "${1:-}" = --package-to ]; then package_to=$2; shift 2; fi
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root: needs root, to make and enter a Debian root (mmdebstrap, mount, chroot)" >&2
  exit 1
fi
command -v mmdebstrap >/dev/null ||
  { echo "fresh_root: needs mmdebstrap: apt-get install mmdebstrap" >&2; exit 1; }

suite=bookworm
debs=/var/cache/vantrel-ci/archives
mkdir -p "$debs/partial"
temp_folder work vantrel-fresh-root
root=$work/root

debian_root bare "$suite" amd64 minbase
mkdir "$root"
tar -C "$root" -xf "$bare"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-checkout "$repo" "$root/root/vantrel"
git -C "$root/root/vantrel" -c advice.detachedHead=false checkout --quiet "$commit"
echo "fresh_root: a fresh minimal $suite root with a clone of $commit ($((SECONDS - lib_start)) s)"

# The command blocks of the README and the docs, as printed.
cd "$repo"
two_commands=$(section_block README.md "Two commands" sh) || two_commands=""
program=$(section_block README.md "Quick start" java) || program=""
quick_start=$(section_block README.md "Quick start" sh) || quick_start=""
from_source=$(section_block docs/building.md "Building from source" sh) || from_source=""
maven_pom=$(section_block README.md "Maven offline, from Debian's repository" xml) || maven_pom=""
maven=$(section_block README.md "Maven offline, from Debian's repository" sh) || maven=""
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
cp "$root/root/vantrel/.ci/fresh_root_user.sh" "$root/ci/user.sh"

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
  bash /root/vantrel/.ci/fresh_root_inside.sh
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
echo "fresh_root: passed on a fresh minimal $suite root in $((SECONDS - lib_start)) s"
