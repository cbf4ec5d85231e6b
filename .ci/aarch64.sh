#!/usr/bin/env bash
# CI for aarch64, on this x86-64 machine: builds the release jar (both
# libraries, scripts/release_jar.sh), runs the aarch64 build's ctest (the C++
# tests and the library checks) under qemu-user, then the JUnit suite and the
# table of output digests with the release jar in arm64 Debian roots under
# emulation: bookworm (glibc 2.36) and bullseye (glibc 2.31). The digest
# tables must equal the x86-64 one made here: same samples, same bytes.
# Needs root (mmdebstrap, chroot, the kernel's binfmt_misc); installs the
# cross compiler, qemu-user-static and mmdebstrap when missing. Roots are kept
# in /var/cache/vantrel-ci-arm64; every mount and registration it makes is
# undone when it ends.
#   .ci/aarch64.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. .ci/jvm_root.sh
trap jvm_root_cleanup EXIT
start=$SECONDS
step() { echo; echo "aarch64: $1 (at $((SECONDS - start)) s)"; }

need_packages g++-aarch64-linux-gnu qemu-user-static mmdebstrap
step "the release jar, both architectures"
scripts/release_jar.sh build-release
release=$repo/build-release
jar=$release/vantrel.jar

step "the aarch64 build's tests under qemu-user"
(cd "$release/aarch64" && ctest --output-on-failure -j "$(nproc)")

step "the arm64 roots"
aarch64_emulation
bookworm=$(jvm_root bookworm arm64)
bullseye=$(jvm_root bullseye arm64)

step "the output digests on x86-64, here"
java -cp "$jar:$release/x86_64/tests/vantrel-tests.jar" libpng.OutputDigests tests/pngsuite \
  2>/dev/null >"$jvm_root_work/digests-x86_64"

# The four runs under emulation at once, each into its own log.
step "JUnit and the output digests in the bookworm and bullseye arm64 roots"
pids=()
for suite in bookworm bullseye; do
  tarball=${!suite}
  junit_in_root "$tarball" arm64 "$release/aarch64" "$jar" >"$jvm_root_work/junit-$suite" 2>&1 &
  pids+=($!)
  digests_in_root "$tarball" arm64 "$release/aarch64" "$jar" >"$jvm_root_work/digests-$suite" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for suite in bookworm bullseye; do
  echo "aarch64: JUnit in the $suite arm64 root:"
  cat "$jvm_root_work/junit-$suite"
  if cmp -s "$jvm_root_work/digests-x86_64" "$jvm_root_work/digests-$suite"; then
    echo "aarch64: the $suite arm64 root's digests equal x86-64's ($(wc -l <"$jvm_root_work/digests-x86_64") lines)"
  else
    echo "aarch64: the $suite arm64 root's digests differ from x86-64's:"
    diff "$jvm_root_work/digests-x86_64" "$jvm_root_work/digests-$suite" || true
    status=1
  fi
done
[ "$status" -eq 0 ] || { echo "aarch64: FAILED"; exit 1; }
echo "aarch64: passed ($((SECONDS - start)) s)"
