#!/usr/bin/env bash
# Builds vantrel and runs the demo: make (or load) an image, adjust it in
# float, save it. Arguments go to the demo: [input.png] [output-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null
exec java -jar build/vantrel-demo.jar "$@"
