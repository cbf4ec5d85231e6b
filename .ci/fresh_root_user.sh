#!/usr/bin/env bash
# Run by .ci/fresh_root_inside.sh as a normal user with sudo, LANG unset, inside the
# fresh root: the README's and docs' blocks from /ci, each exactly as printed, in the
# folder a user would run it in.
set -euo pipefail
. ~/vantrel/scripts/lib.sh fresh_root
class=$(cat /ci/class)
# A failed test's output in the log (ctest prints it then): the blocks stay as printed.
export CTEST_OUTPUT_ON_FAILURE=1

step "the two commands, in ~/vantrel as $(id -un), LANG ${LANG-unset}"
cd ~/vantrel
status=0
bash -ex /ci/two-commands.sh 2>&1 | tee ~/two-commands.log || status=$?
[ "$status" -eq 0 ] || exit "$status"
echo "fresh_root: the two commands passed ($((SECONDS - step_start)) s), printing $(wc -l <~/two-commands.log) lines"
# What the tests made must be gone; the demo keeps its own folder, the JVM
# its performance data.
left=$(ls -A /tmp | grep -v -e "^vantrel-demo-" -e "^hsperfdata_" || true)
if [ -n "$left$(ls -A /dev/shm)" ]; then
  echo "left in /tmp or /dev/shm:"; ls -la /tmp /dev/shm; exit 1
fi

step "the Quick start, in ~/quickstart"
mkdir ~/quickstart
cp "/ci/$class.java" ~/quickstart/
cd ~/quickstart && bash -ex /ci/quick-start.sh
echo "fresh_root: the Quick start passed ($((SECONDS - step_start)) s)"

step "building from source, in ~/vantrel"
cd ~/vantrel && bash -ex /ci/from-source.sh
# The package those lines make, installed as its comment says; then both
# launchers, from a folder outside the clone.
sudo apt-get install -y -q ./build-deb/vantrel_*.deb
cd ~/quickstart
/usr/bin/vantrel-demo --help | sed -n 1p
/usr/bin/vantrel-demo --gamma 2.2 halved.png from-package.png
~/.local/bin/vantrel-demo --gamma 2.2 halved.png from-local.png
echo "fresh_root: building from source passed ($((SECONDS - step_start)) s)"

step "the Maven lines, in ~/maven-halve (the README's POM, the Quick start's program)"
mkdir -p ~/maven-halve/src/main/java
cp /ci/pom.xml ~/maven-halve/
cp "/ci/$class.java" ~/maven-halve/src/main/java/
export vantrel=~/vantrel
cd ~/maven-halve && bash -ex /ci/maven.sh
[ -s halved.png ] || { echo "the Maven build's program wrote no halved.png"; exit 1; }
echo "fresh_root: the Maven lines passed ($((SECONDS - step_start)) s)"
