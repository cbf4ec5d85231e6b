#!/usr/bin/env bash
# CI beyond this machine's system and architecture, as one matrix: builds the
# release jar (both libraries, scripts/release_jar.sh), runs the aarch64
# build's ctest (the C++ tests and the library checks) under qemu-user, then
# in a Debian root of each (suite, architecture) below the JUnit suite and the
# table of output digests (libpng.OutputDigests) with the release jar; every
# table must equal the one made here: the same samples and the same bytes on
# both architectures and both C libraries. bookworm amd64 is this machine,
# where scripts/test.sh runs everything.
#
# The roots hold a JVM and little else (scripts/lib.sh's debian_root, with
# mmdebstrap's extract variant: the packages unpacked, nothing configured);
# each run is in a fresh copy, under chroot in a mount and PID namespace of
# its own, an arm64 one through qemu-user. Needs root (mmdebstrap, chroot, the
# kernel's binfmt_misc); what it installs comes from scripts/setup.sh. Every
# mount and registration it makes is undone when it ends. docs/ci.md, "The
# release jar in the other roots", says what it proves.
#   .ci/jobs/jvm_roots.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
. scripts/lib.sh jvm_roots
matrix=("bookworm arm64" "bullseye arm64" "bullseye amd64")

# The JVM, and what run_junit.sh and the tests call: bash and sh, mktemp,
# tee, awk (for the skip lines) and mkfifo, grep, setpriv and runuser (with
# PAM's modules); libc-bin has the C.UTF-8 locale of glibc 2.31.
root_packages=openjdk-17-jre-headless,bash,dash,coreutils,grep,sed,util-linux,libpam-modules,libc-bin,mawk
binfmt_mounted="" binfmt_entry=""
at_exit '[ -z "$binfmt_entry" ] || echo -1 >"/proc/sys/fs/binfmt_misc/$binfmt_entry"
  [ -z "$binfmt_mounted" ] || umount /proc/sys/fs/binfmt_misc'
temp_folder jvm_root_work vantrel-jvm-root

# Lets the kernel run aarch64 programs through qemu-aarch64-static, also in a
# chroot (F: the interpreter is opened now), unless that is set up already;
# undone by jvm_root_cleanup.
aarch64_emulation() {
  local f=/proc/sys/fs/binfmt_misc
  if [ ! -e "$f/register" ]; then
    mount -t binfmt_misc binfmt_misc "$f" && binfmt_mounted=yes
  fi
  local e
  for e in "$f"/qemu-aarch64 "$f"/vantrel-aarch64; do
    if [ -e "$e" ] && grep -q '^enabled' "$e" && grep -q '^flags:.*F' "$e"; then return 0; fi
  done
  echo ':vantrel-aarch64:M::\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' \
    >"$f/register"
  binfmt_entry=vantrel-aarch64
}

# in_root TARBALL COMMAND...: runs COMMAND in a fresh copy of the root, as
# root under chroot in a mount and PID namespace of its own, with /dev, /proc,
# a private /tmp and the checkout at the same path as here.
in_root() {
  local tarball=$1 root status=0
  shift
  root=$(mktemp -d "$jvm_root_work/root.XXXXXX")
  tar -C "$root" -xf "$tarball"
  mkdir -p "$root/opt/junit" "$root$repo"
  cp /usr/share/java/junit-platform-console-standalone.jar "$root/opt/junit/"
  # The accounts that base-passwd's maintainer script would have made, for
  # user.name and the tests that run as nobody.
  printf '%s\n' 'root:x:0:0:root:/root:/bin/bash' 'nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin' \
    >"$root/etc/passwd"
  printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$root/etc/group"
  # What runuser (root becoming another user) needs of PAM, in place of the
  # configuration that pam-auth-update would make; libpam reads "other" too.
  local pam=$root/etc/pam.d
  printf '%s\n' 'auth sufficient pam_rootok.so' 'account required pam_permit.so' \
    'session required pam_permit.so' 'password required pam_deny.so' >"$pam/runuser"
  printf '%s\n' 'auth required pam_deny.so' 'account required pam_deny.so' \
    'session required pam_deny.so' 'password required pam_deny.so' >"$pam/other"
  # The links the maintainer scripts would have made: sh, and awk (run_junit.sh's skip lines).
  [ -e "$root/bin/sh" ] || ln -s dash "$root/bin/sh"
  [ -e "$root/usr/bin/awk" ] || ln -s mawk "$root/usr/bin/awk"
  isolated bash -euc '
    root=$1 repo=$2
    shift 2
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    # Made again after the tmpfs, which hides it when the checkout is in /tmp.
    mkdir -p "$root$repo"
    mount --bind "$repo" "$root$repo"
    exec chroot "$root" /usr/bin/env -i HOME=/root LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' bash "$root" "$repo" "$@" || status=$?
  rm -rf --one-file-system "$root"
  return $status
}

# The build folder of the release jar for a Debian architecture.
build_of() { case $1 in arm64) echo "$release/aarch64" ;; amd64) echo "$release/x86_64" ;; esac; }

# junit_in_root TARBALL SUITE ARCH: the JUnit suite, as ctest's java_tests runs it
# (run_junit.sh: -Xcheck:jni, its warnings fail; the build's
# junit.properties), with the root's JVM, against the release jar and the
# tests built for ARCH. The jar and the JDK 22+ named in the properties are
# this machine's: the release jar and none take their place. A root of
# another architecture runs under qemu-user, which the tests are told
# (vantrel.emulator) where the emulator's own work shows in what they measure.
junit_in_root() {
  local tarball=$1 suite=$2 arch=$3 build emulator=
  build=$(build_of "$arch")
  [ "$arch" = "$(dpkg --print-architecture)" ] || emulator=qemu-user
  in_root "$tarball" bash "$repo/tests/java/run_junit.sh" "$(root_java "$arch")" \
    /opt/junit/junit-platform-console-standalone.jar "$jar:$build/tests/vantrel-tests.jar" \
    "$build/tests/junit.properties" "$build/tests/junit-reports/root-$suite-$arch" \
    -Dvantrel.jar="$jar" -Dvantrel.modernJava= -Dvantrel.emulator="$emulator"
}

# digests_in_root TARBALL ARCH: the table of decoded and encoded
# digests (libpng.OutputDigests) made with the root's JVM; libpng's messages
# about the damaged files go to the null device. Says the root's glibc and
# machine on stderr.
digests_in_root() {
  local tarball=$1 arch=$2 build
  build=$(build_of "$arch")
  in_root "$tarball" bash -c 'echo "$(getconf GNU_LIBC_VERSION), $(uname -m)" >&2; exec "$@" 2>/dev/null' \
    bash "$(root_java "$arch")" \
    -cp "$jar:$build/tests/vantrel-tests.jar" libpng.OutputDigests "$repo/tests/pngsuite"
}

root_java() { echo "/usr/lib/jvm/java-17-openjdk-$1/bin/java"; }

step "the release jar, both architectures"
scripts/setup.sh ci
scripts/release_jar.sh build-release
release=$repo/build-release
jar=$release/vantrel.jar

step "the aarch64 build's tests under qemu-user"
(cd "$release/aarch64" && ctest --output-on-failure -j "$(nproc)")

step "the roots: ${matrix[*]}"
case " ${matrix[*]} " in *" arm64 "*) aarch64_emulation ;; esac
declare -A tarball
for entry in "${matrix[@]}"; do
  read -r suite arch <<<"$entry"
  debian_root made "$suite" "$arch" extract "$root_packages"
  tarball[$entry]=$made
done

step "the output digests on x86-64, here"
java -cp "$jar:$release/x86_64/tests/vantrel-tests.jar" libpng.OutputDigests tests/pngsuite \
  2>/dev/null >"$jvm_root_work/digests-here"

# Every run at once, each into its own log: most of the time is the JUnit
# suite under emulation.
step "JUnit and the output digests in each root"
pids=()
for entry in "${matrix[@]}"; do
  read -r suite arch <<<"$entry"
  junit_in_root "${tarball[$entry]}" "$suite" "$arch" >"$jvm_root_work/junit-$suite-$arch" 2>&1 &
  pids+=($!)
  digests_in_root "${tarball[$entry]}" "$arch" >"$jvm_root_work/digests-$suite-$arch" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for entry in "${matrix[@]}"; do
  read -r suite arch <<<"$entry"
  echo "jvm_roots: JUnit in the $suite $arch root:"
  cat "$jvm_root_work/junit-$suite-$arch"
  if cmp -s "$jvm_root_work/digests-here" "$jvm_root_work/digests-$suite-$arch"; then
    echo "jvm_roots: the $suite $arch root's digests equal this machine's ($(wc -l <"$jvm_root_work/digests-here") lines)"
  else
    echo "jvm_roots: the $suite $arch root's digests differ from this machine's:"
    diff "$jvm_root_work/digests-here" "$jvm_root_work/digests-$suite-$arch" || true
    status=1
  fi
done
[ "$status" -eq 0 ] || { echo "jvm_roots: FAILED"; exit 1; }
echo "jvm_roots: passed ($((SECONDS - lib_start)) s)"
