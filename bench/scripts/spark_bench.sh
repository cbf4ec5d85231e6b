#!/usr/bin/env bash
# Decode and encode on a standalone Spark cluster on 127.0.0.1 (two workers
# of 2 cores, executors of 2 GiB), vantrel against Spark's image source plus
# the conversion to float planes, binaryFile plus ImageIO.read, and ImageIO's
# PNG writer (bench/spark/SparkBench.java says what each does). Prints the
# load average before and after, each run, and a table of medians. The
# photo-like 1024 x 1024 images are made once and kept in build-spark/.
#   bench/scripts/spark_bench.sh [COUNT [REPEATS]]      (default 2000 images, 3 repeats)
set -euo pipefail
. "$(dirname "$0")/../../examples/spark/scripts/spark_env.sh"
. "$spark_root/examples/spark/scripts/spark_cluster.sh"
cd "$spark_root"
count=${1:-2000}
repeats=${2:-3}

"$spark_root/examples/spark/scripts/spark_setup.sh"

images=$spark_root/build-spark/bench-images-$count
if [ ! -e "$images/.complete" ]; then
  echo "spark_bench: making $count photo-like 1024 x 1024 images in $images"
  rm -rf "$images"
  java -cp "build/vantrel.jar:$spark_example/target/test-classes" org.vantrel.spark.PhotoLike \
    "$images" "$count" 1024 1024
  touch "$images/.complete"
fi
echo "spark_bench: $count images, $(du -sm "$images" | cut -f1) MB"

classes=$spark_root/build-spark/bench-classes
rm -rf "$classes"
mkdir -p "$classes"
javac -Xlint:all -Werror -cp "$SPARK_HOME/jars/*:build/vantrel.jar" -d "$classes" bench/spark/SparkBench.java
jar cf "$spark_root/build-spark/spark-bench.jar" -C "$classes" .

cluster_dir=$(cluster_folder "$spark_root/build-spark/bench-cluster")
rm -rf "$cluster_dir"
mkdir -p "$cluster_dir"
trap 'cluster_stop; rm -rf "$cluster_dir"' EXIT
cluster_master
cluster_worker w1 2
cluster_worker w2 2
cluster_wait_workers 2

echo "spark_bench: load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
PATH=$SPARK_HOME/bin:$PATH spark-submit --master "$MASTER" --jars build/vantrel.jar \
  --conf spark.executor.memory=2g --driver-memory 1g \
  --class SparkBench "$spark_root/build-spark/spark-bench.jar" "$images" "$repeats" \
  2> >(grep --line-buffered -E "^run |Exception|Error" >&2)
echo "spark_bench: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
