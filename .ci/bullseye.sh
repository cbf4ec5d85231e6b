#!/usr/bin/env bash
# CI for the oldest glibc Debian still has, on x86-64: the release jar's JUnit
# suite and its table of output digests in a bullseye amd64 root (glibc 2.31),
# the digests compared with those made on this machine (glibc 2.36). The
# aarch64 runs are .ci/aarch64.sh's. Builds the release jar
# (scripts/release_jar.sh) unless it is built already. Needs root (mmdebstrap,
# chroot); installs mmdebstrap when missing. The root is kept in
# /var/cache/vantrel-ci-arm64; every mount it makes is undone when it ends.
#   .ci/bullseye.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. .ci/jvm_root.sh
trap jvm_root_cleanup EXIT
start=$SECONDS
step() { echo; echo "bullseye: $1 (at $((SECONDS - start)) s)"; }

need_packages mmdebstrap
release=$repo/build-release
jar=$release/vantrel.jar
if [ ! -e "$jar" ] || [ ! -e "$release/x86_64/tests/vantrel-tests.jar" ]; then
  step "the release jar, both architectures"
  scripts/release_jar.sh build-release
fi

step "the bullseye amd64 root"
bullseye=$(jvm_root bullseye amd64)

step "the output digests here (glibc $(ldd --version | sed -n '1s/.* //p'))"
java -cp "$jar:$release/x86_64/tests/vantrel-tests.jar" libpng.OutputDigests tests/pngsuite \
  2>/dev/null >"$jvm_root_work/digests-here"

step "JUnit in the bullseye amd64 root"
junit_in_root "$bullseye" amd64 "$release/x86_64" "$jar"
step "the output digests in the bullseye amd64 root"
digests_in_root "$bullseye" amd64 "$release/x86_64" "$jar" >"$jvm_root_work/digests-bullseye"
if ! cmp -s "$jvm_root_work/digests-here" "$jvm_root_work/digests-bullseye"; then
  echo "bullseye: the digests differ from this machine's:"
  diff "$jvm_root_work/digests-here" "$jvm_root_work/digests-bullseye" || true
  exit 1
fi
echo "bullseye: the digests equal this machine's ($(wc -l <"$jvm_root_work/digests-here") lines)"
echo "bullseye: passed ($((SECONDS - start)) s)"
