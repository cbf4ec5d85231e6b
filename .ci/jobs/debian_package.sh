#!/usr/bin/env bash
# Builds the Debian package as "Building from source" (docs/building.md) does,
# linked to the system's libpng as a Debian package should be, checks it with
# lintian (no error), installs it with apt, checks the installed jar carries
# no native library and finds the installed one through the JDK's
# java.library.path, runs the demo against the installed files only, builds a
# Maven project against the installed artifacts, and purges the package.
# Given a package already built that way (CI passes the one its fresh root
# built from "Building from source"), it checks that one instead.
#   .ci/jobs/debian_package.sh [DEB]
set -euo pipefail
deb=${1:+$(realpath "$1")}
cd "$(dirname "$0")/../.."
if [ -z "$deb" ]; then
  scripts/setup.sh package build-package -DBUILD_TESTING=OFF -DVANTREL_BUNDLED_LIBPNG=OFF >/dev/null
  rm -f build-package/vantrel_*.deb
  (cd build-package && cpack -G DEB >/dev/null)
  deb=$(ls "$PWD"/build-package/vantrel_*.deb | head -1)
else
  scripts/setup.sh package
fi
echo "package: $deb"
dpkg-deb --contents "$deb" | awk '{print $6}'
# lintian: no error; its warnings are listed.
if command -v lintian >/dev/null; then
  findings=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
  echo "lintian: ${findings:-no findings}"
  if grep -q '^E: ' <<<"$findings"; then echo "lintian reports errors"; exit 1; fi
else
  echo "lintian is not installed: the package is not checked by it (apt-get install lintian)"
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"; DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq vantrel >/dev/null' EXIT
# Debian's Java and JNI layout: the jar has no native library, the library is
# in the multiarch jni folder, which the JDK's java.library.path holds.
jni=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/jni
[ -e "$jni/libvantrel.so" ] || { echo "no $jni/libvantrel.so"; exit 1; }
entries=$(jar tf /usr/share/java/vantrel.jar)
if grep -q "^native/" <<<"$entries"; then
  echo "/usr/share/java/vantrel.jar carries a native library"; exit 1
fi
properties=$(java -XshowSettings:properties -version 2>&1)
grep -q -x " *\(java.library.path = \)\{0,1\}$jni" <<<"$properties" ||
  { echo "the JDK's java.library.path lacks $jni"; exit 1; }
# Each wrong use fails and says why.
echo "not a PNG" >"$out/text.png"
while IFS='|' read -r args why; do
  if vantrel-demo $args 2>"$out/err" >/dev/null; then
    echo "vantrel-demo $args did not fail"
    exit 1
  fi
  grep -q "$why" "$out/err" || { echo "vantrel-demo $args did not say \"$why\":"; cat "$out/err"; exit 1; }
done <<CASES
$out/missing.png|no such file
$out/text.png|not a PNG file
$PWD/tests/pngsuite/basn6a08.png $out|Is a directory
--exposure|needs a value
CASES
vantrel-demo --help | grep -q "^usage: vantrel-demo"
# From a folder outside the checkout, with nothing but the installed files;
# what the demo makes of its own goes into $out too.
(cd "$out" && export TMPDIR=$out &&
  vantrel-demo --gamma 2.2 "$OLDPWD/tests/pngsuite/basn6a08.png" installed.png &&
  env -u CLASSPATH java -cp /usr/share/java/vantrel.jar:/usr/share/java/vantrel-demo.jar \
    Demo --exposure 1 installed.png again.png &&
  vantrel-demo)
.ci/maven_offline.sh /usr/share/maven-repo
trap - EXIT
rm -rf "$out"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq vantrel >/dev/null
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q .; then
  echo "package: dpkg still has a record of vantrel after the purge"; exit 1
fi
echo "package: installed, demo ran against the installed files, Maven built against them, purged"
