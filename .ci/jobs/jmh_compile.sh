#!/usr/bin/env bash
# The JMH benchmarks of bench/jmh compile against the jar the test command
# built in build/ (docs/ci.md, "The JMH benchmarks compile"); their run is
# for a quiet machine (docs/performance.md).
#   .ci/jobs/jmh_compile.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bench/scripts/bench_jmh.sh build --compile
