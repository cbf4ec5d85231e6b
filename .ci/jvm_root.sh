# Sourced by .ci/aarch64.sh and .ci/bullseye.sh: Debian roots that hold a
# JVM and little else, made with mmdebstrap's extract variant (the packages
# unpacked, nothing configured: about 15 s each) and kept as tarballs in
# $cache, and the JUnit suite run in such a root under chroot, an arm64 one
# through qemu-user. The caller sets repo and calls jvm_root_cleanup on exit.
cache=/var/cache/vantrel-ci-arm64
mirror=http://deb.debian.org/debian
# The JVM, and what run_junit.sh and the tests call: bash and sh, mktemp,
# tee, awk (for the skip lines) and mkfifo, grep, setpriv and runuser (with
# PAM's modules); libc-bin has the C.UTF-8 locale of glibc 2.31.
root_packages=openjdk-17-jre-headless,bash,dash,coreutils,grep,sed,util-linux,libpam-modules,libc-bin,mawk
jvm_root_work=$(mktemp -d /var/tmp/vantrel-jvm-root.XXXXXX)
binfmt_mounted="" binfmt_entry=""

jvm_root_cleanup() {
  set +e
  # Each run is in a mount and PID namespace of its own (see junit_in_root):
  # its mounts and processes end with it. Unmount anything left all the same.
  awk -v w="$jvm_root_work/" 'index($2, w) == 1 {print $2}' /proc/self/mounts | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m"; done
  rm -rf --one-file-system "$jvm_root_work"
  [ -z "$binfmt_entry" ] || echo -1 >"/proc/sys/fs/binfmt_misc/$binfmt_entry"
  [ -z "$binfmt_mounted" ] || umount /proc/sys/fs/binfmt_misc
}

# Installs the Debian packages given that are missing.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "ci: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends "${missing[@]}"
}

# jvm_root SUITE ARCH: prints the tarball of that root, made when missing.
jvm_root() {
  local suite=$1 arch=$2 key tar log
  key=$(echo "$root_packages" | md5sum | cut -c1-8)
  tar=$cache/$suite-$arch-jvm-$key.tar
  if [ ! -e "$tar" ]; then
    mkdir -p "$cache"
    log=$jvm_root_work/mmdebstrap-$suite-$arch.log
    echo "ci: making the $suite $arch root with a JVM (kept in $tar)" >&2
    mmdebstrap --variant=extract --architectures="$arch" --include="$root_packages" \
      "$suite" "$tar.part.tar" "$mirror" >"$log" 2>&1 || { tail -20 "$log" >&2; return 1; }
    mv "$tar.part.tar" "$tar"
  fi
  echo "$tar"
}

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
  [ -e "$root/bin/sh" ] || ln -s dash "$root/bin/sh"
  unshare --mount --propagation private --pid --fork --kill-child bash -euc '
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

# junit_in_root TARBALL ARCH BUILD JAR [JVM_OPTION...]: the JUnit suite, as
# ctest's java_tests runs it (run_junit.sh: -Xcheck:jni, its warnings fail),
# with the root's JVM, against JAR and the tests built in BUILD.
junit_in_root() {
  local tarball=$1 arch=$2 build=$3 jar=$4
  shift 4
  in_root "$tarball" bash "$repo/tests/java/run_junit.sh" "$(root_java "$arch")" \
    /opt/junit/junit-platform-console-standalone.jar "$jar:$build/tests/vantrel-tests.jar" \
    -Djava.library.path="$build" -Dvantrel.pngsuite="$repo/tests/pngsuite" \
    -Dvantrel.jar="$jar" -Dvantrel.classesJar="$build/vantrel-classes.jar" \
    -Dvantrel.testsJar="$build/tests/vantrel-tests.jar" -Dvantrel.libraryFile="$build/libvantrel.so" \
    -Dvantrel.modernJava= "$@"
}

# digests_in_root TARBALL ARCH BUILD JAR: the table of decoded and encoded
# digests (libpng.OutputDigests) made with the root's JVM; libpng's messages
# about the damaged files go to the null device. Says the root's glibc and
# machine on stderr.
digests_in_root() {
  local tarball=$1 arch=$2 build=$3 jar=$4
  in_root "$tarball" bash -c 'echo "$(getconf GNU_LIBC_VERSION), $(uname -m)" >&2; exec "$@" 2>/dev/null' \
    bash "$(root_java "$arch")" \
    -cp "$jar:$build/tests/vantrel-tests.jar" libpng.OutputDigests "$repo/tests/pngsuite"
}

root_java() { echo "/usr/lib/jvm/java-17-openjdk-$1/bin/java"; }
