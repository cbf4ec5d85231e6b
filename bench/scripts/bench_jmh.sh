#!/usr/bin/env bash
# The JMH benchmarks of the Java API (bench/jmh: PNG.read into new and reused
# planes, PNG.write and PNG.encode, beside ImageIO and PNGJ), compiled by Maven
# against BUILD_DIR's vantrel.jar (JMH and PNGJ from Maven Central, pinned in
# bench/jmh/pom.xml), then run on 1 thread and on N (default 8), each JMH run
# with the machine's load average before and after it.
#   bench/scripts/bench_jmh.sh BUILD_DIR --compile       compile only (CI: well under
#                                                  a minute with a warm ~/.m2)
#   bench/scripts/bench_jmh.sh BUILD_DIR [-t N] [JMH option...]
# e.g. bench/scripts/bench_jmh.sh build-bench -t 8 ReadBench -p size=1024 -wi 2 -i 5 -r 1
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: bench/scripts/bench_jmh.sh BUILD_DIR [--compile | [-t N] [JMH option...]]" >&2; exit 2; }
build=$1
shift
jar=$(realpath "$build/vantrel.jar")
[ -f "$jar" ] || { echo "bench_jmh: no $build/vantrel.jar: build vantrel there first" >&2; exit 1; }
command -v mvn >/dev/null || { echo "bench_jmh: needs Maven (scripts/setup.sh maven installs it)" >&2; exit 1; }
out=$(realpath "$build")/jmh
# Maven's quiet mode still prints colour codes: dropped.
mvn -q -B -Dstyle.color=never -f bench/jmh/pom.xml -Dvantrel.jar="$jar" -Djmh.build="$out" compile 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g'
[ "${1:-}" = --compile ] && { echo "bench_jmh: compiled bench/jmh against $jar"; exit 0; }
threads=8
if [ "${1:-}" = -t ]; then
  threads=$2
  shift 2
fi
classpath="$out/classes:$(cat "$out/classpath.txt"):$jar"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(java -version 2>&1 | head -1)"
for t in 1 "$threads"; do
  echo "== $t thread(s); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  java -cp "$classpath" org.openjdk.jmh.Main -t "$t" "$@"
  echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
