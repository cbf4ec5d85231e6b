#!/usr/bin/env bash
# An A/B of two jars' public entry points on one thread
# (bench/java/EntryBench.java): PNG.decode, PNG.read(Path) and
# PNG.load(Path, ReadOptions.DEFAULT) of photo-like and flat 1024 x 1024 and
# 4096 x 4096 files, and PNG.encode, PNG.write(Path, Image) and
# PNG.write(Path, Image, WriteOptions.DEFAULT) of those images. The images are
# written once by JAR_A into a temporary folder; then ROUNDS (default 5) rounds
# each run a JVM of JAR_A and then one of JAR_B, so that a drift of the
# machine's speed favours neither. Prints two tables (CPU time of the thread,
# and wall time) of each entry's median over the JVMs of A and of B, with
# quartiles, and B/A. Runs on Debian 12's JDK 17 (JAVA17 names another java;
# on JDK 22 and later it adds --enable-native-access=ALL-UNNAMED). Takes about
# 40 s a JVM, 7 minutes with 5 rounds; wants an otherwise idle machine, and
# prints the load at each round. With A = B it measures the noise.
#   bench/scripts/bench_entry.sh JAR_A JAR_B [ROUNDS]
# e.g. bench/scripts/bench_entry.sh /tmp/baseline/vantrel.jar build/vantrel.jar
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: bench/scripts/bench_entry.sh JAR_A JAR_B [ROUNDS]" >&2; exit 2; }
a=$(realpath "$1")
b=$(realpath "$2")
rounds=${3:-5}
for jar in "$a" "$b"; do
  [ -f "$jar" ] || { echo "bench_entry: no jar $jar" >&2; exit 1; }
done
java=${JAVA17:-/usr/lib/jvm/java-17-openjdk-amd64/bin/java}
javac=$(dirname "$java")/javac
[ -x "$java" ] || { echo "bench_entry: no JDK at $java (set JAVA17)" >&2; exit 1; }
native=()
. "$root/scripts/lib.sh" bench_entry
feature=$(java_feature "$java")
[ "${feature:-0}" -ge 22 ] && native=(--enable-native-access=ALL-UNNAMED)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Compiled against A; the program uses only the public API both jars have.
"$javac" -d "$work/classes" -cp "$a" "$root/bench/java/EntryBench.java"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB; $("$java" -version 2>&1 | head -1)"
echo "A: $a"
echo "B: $b"
"$java" "${native[@]}" -cp "$a:$work/classes" EntryBench make "$work/images"
as=()
bs=()
for r in $(seq 1 "$rounds"); do
  for side in A B; do
    if [ $side = A ]; then jar=$a; else jar=$b; fi
    out=$work/$side$r.txt
    echo "round $r $side; load $(cut -d' ' -f1-3 /proc/loadavg)"
    # The heap committed and touched first, so that no timing holds the kernel's first
    # faults on it (a fresh 4096 x 4096 image is 256 MB of planes).
    "$java" "${native[@]}" -Xms4g -Xmx4g -XX:+AlwaysPreTouch -cp "$jar:$work/classes" EntryBench run "$work/images" >"$out"
    if [ $side = A ]; then as+=("$out"); else bs+=("$out"); fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$java" -cp "$work/classes" EntryBench table "${as[@]}" -- "${bs[@]}"
