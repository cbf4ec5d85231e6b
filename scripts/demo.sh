#!/usr/bin/env bash
# Builds vantrel (installing what it needs first) and runs the demo: make (or
# load) an image, adjust it in float, save it. Relative paths are taken from
# the folder it is run in.
#   scripts/demo.sh [--exposure STOPS] [--contrast FACTOR] [--gamma G] [IN.png [OUT.png]]
#   scripts/demo.sh --help
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/as_user.sh" demo "$root/scripts/demo.sh" "$@"
# The tests are left out so that the demo needs none of their packages;
# scripts/test.sh turns them on in the same folder.
"$root/scripts/setup.sh" demo build -DBUILD_TESTING=OFF
echo
exec java -jar "$root/build/vantrel-demo.jar" "$@"
