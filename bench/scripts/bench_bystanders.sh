#!/usr/bin/env bash
# What a jar's loads cost the threads beside them that never call vantrel:
# bench/java/BystanderBench.java, 64 threads looping PNG.decode on photo-like
# 1024 x 1024 images beside 64 threads that only allocate 1 MB arrays, for
# SECONDS (default 15), in a JVM of its own with -Xmx6g under G1 and then
# under the parallel collector, on Debian 12's JDK 17 (JAVA17 names another
# java). Prints one line per collector: the OutOfMemoryErrors the allocating
# threads caught, the decodes done, and the JVM's warnings "Retried waiting
# for GCLocker too often" (the collector gave up waiting for a critical
# section to end; on JDK 17 the error itself says "Java heap space"). The
# warnings can outnumber the errors: a failed refill of a thread's allocation
# buffer warns too, and then allocates outside it. Extra arguments go to the program: a thread count, and
# --encode to follow each decode with PNG.encode. Takes about 2 x SECONDS
# plus a few seconds; the machine's load is printed before and after.
#   bench/scripts/bench_bystanders.sh JAR [SECONDS [THREADS]] [--encode]
# e.g. bench/scripts/bench_bystanders.sh build/vantrel.jar
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: bench/scripts/bench_bystanders.sh JAR [SECONDS [THREADS]] [--encode]" >&2; exit 2; }
jar=$(realpath "$1")
shift
[ -f "$jar" ] || { echo "bench_bystanders: no jar $jar" >&2; exit 1; }
seconds=15
if [ $# -ge 1 ] && [ "$1" != --encode ]; then
  seconds=$1
  shift
fi
java=${JAVA17:-/usr/lib/jvm/java-17-openjdk-amd64/bin/java}
javac=$(dirname "$java")/javac
[ -x "$java" ] || { echo "bench_bystanders: no JDK 17 at $java (set JAVA17)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$javac" -d "$work/classes" -cp "$jar" "$root/bench/java/BystanderBench.java"

echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB; $("$java" -version 2>&1 | head -1)"
echo "jar: $jar"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for gc in G1 Parallel; do
  log=$work/$gc.log
  # The JVM's warnings to stderr, kept in a file and counted, so that stdout is the one line.
  line=$("$java" -Xmx6g "-XX:+Use${gc}GC" -Xlog:disable -Xlog:all=warning:stderr \
    -cp "$jar:$work/classes" BystanderBench "$seconds" "$@" 2>"$log") || {
    echo "bench_bystanders: BystanderBench failed under $gc:" >&2
    cat "$log" >&2
    exit 1
  }
  retried=$(grep -c 'Retried waiting for GCLocker too often' "$log" || true)
  inDecoders=$(grep 'Retried waiting for GCLocker too often' "$log" | grep -c ' decoder-' || true)
  echo "$line; JVM warnings \"Retried waiting for GCLocker too often\": $retried ($inDecoders in decoders)"
  grep -v 'Retried waiting for GCLocker too often' "$log" >&2 || true
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
