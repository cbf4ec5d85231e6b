#!/usr/bin/env bash
# Each libFuzzer target for SECONDS (default 60), libpng instrumented inside
# (docs/ci.md, "Hostile input"); scripts/fuzz.sh is the command that fuzzes.
#   .ci/jobs/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz.sh "${1:-60}"
