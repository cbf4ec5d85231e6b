#!/usr/bin/env bash
# Builds the Debian package as the README's "Building from source" does (the
# default prefix), but linked to the system's libpng as a Debian package
# should be, installs it with apt, runs the demo against the installed files
# only, builds a Maven project against the installed artifacts, and removes
# the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package build-package -DBUILD_TESTING=OFF -DVANTREL_BUNDLED_LIBPNG=OFF >/dev/null
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls "$PWD"/build-package/vantrel_*.deb | head -1)
echo "package: $deb"
dpkg-deb --contents "$deb" | awk '{print $6}'
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"; DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq vantrel >/dev/null' EXIT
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
$PWD/tests/pngsuite/basn6a08.png $out|is a folder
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
scripts/maven_test.sh /usr/share/maven-repo
echo "package: installed, demo ran against the installed files, Maven built against them, removed"
