#!/usr/bin/env bash
# vantrel in a real Spark (docs/ci.md, "Spark: the example job"): the example
# job's own tests (mvn -B verify: the job on local[4] against single-JVM
# reads), then docs/spark.md's blocks as printed on a standalone cluster on
# 127.0.0.1 (one master, two workers of 2 cores, each a JVM with its own
# work, local and temporary folders), with the vantrel jar shipped by --jars:
#  1. on local[4], the reference for the rest;
#  2. on the cluster: the same bytes in every image and the same table;
#  3. on the cluster, with one worker's executor killed by SIGKILL mid-job:
#     the job succeeds, and the output is the same, with nothing missing,
#     partial or extra;
#  4. on a worker whose executors' /tmp is mounted noexec (root: a mount
#     namespace; otherwise executors whose default options name a
#     vantrel.tmpdir that is a file): the job fails with the loader's message,
#     and docs/spark.md's block with -Dvantrel.tmpdir passes, with the same output.
# Every process it starts is stopped on exit. Installs what is missing first
# (examples/spark/scripts/spark_setup.sh).
#   .ci/jobs/spark.sh
set -euo pipefail
. "$(dirname "$0")/../../examples/spark/scripts/spark_env.sh"
. "$spark_root/examples/spark/scripts/spark_cluster.sh"
cd "$spark_root"
. scripts/lib.sh spark_test

# docs/spark.md's way to spark-submit, as printed: what is missing is installed.
setup_block=$(doc_block docs/spark.md "spark-submit") || { echo "spark_test: docs/spark.md lacks its spark-submit block" >&2; exit 1; }
eval "$setup_block"
[ "$(command -v spark-submit)" = "$SPARK_HOME/bin/spark-submit" ] ||
  { echo "spark_test: docs/spark.md's block puts $(command -v spark-submit) first on the PATH, not $SPARK_HOME/bin/spark-submit" >&2; exit 1; }
mkdir -p "$spark_root/build-spark"

# Outside /tmp: a worker's /tmp is its own folder, and the work must stay visible.
cluster_dir=$(cluster_folder "$spark_root/build-spark/test")
rm -rf "$cluster_dir"
mkdir -p "$cluster_dir"
passed=no
job=""
finish() {
  [ -z "$job" ] || stop_pid "$job"
  cluster_stop
  if [ "$passed" = yes ]; then rm -rf "$cluster_dir"; else echo "spark_test: FAILED; logs in $cluster_dir" >&2; fi
}
trap finish EXIT
fail() { echo "spark_test: $*" >&2; exit 1; }

echo "spark_test: mvn -B verify of examples/spark (the job on local[4])"
# As root, without the capabilities that let root read any file, so that the
# test's unreadable file is one here too.
no_dac=()
[ "$(id -u)" -ne 0 ] || no_dac=(setpriv --bounding-set -dac_override,-dac_read_search)
if ! (cd "$spark_example" && ${no_dac[@]+"${no_dac[@]}"} mvn -B verify -Dvantrel.pngsuite="$spark_root/tests/pngsuite") \
     >"$cluster_dir/verify.log" 2>&1; then
  grep -E "Tests run|FAIL|ERROR" "$cluster_dir/verify.log" | head -30
  fail "mvn -B verify failed"
fi
grep -q "Tests run: 2, Failures: 0, Errors: 0, Skipped: 0" "$cluster_dir/verify.log" ||
  fail "the local[4] tests did not all run and pass"
# Surefire runs them under -Xcheck:jni: any JNI warning is a failure.
if grep -h "WARNING in native method" "$cluster_dir/verify.log" "$spark_example"/target/surefire-reports/*; then
  fail "JNI warnings in the local[4] tests"
fi
grep -E "Tests run:.*LocalJobTest" "$cluster_dir/verify.log" | sed 's/^/spark_test: /'

# The input: PngSuite (its broken files included), photo-like images, an empty file.
input=$cluster_dir/in
mkdir -p "$input/suite"
cp tests/pngsuite/*.png "$input/suite/"
java -cp "build/vantrel.jar:$spark_example/target/test-classes" org.vantrel.spark.PhotoLike \
  "$input/photos" 240 96 640 >/dev/null
: >"$input/suite/empty.png"
expected=$(find "$input" -name '*.png' | wc -l)

# The blocks of docs/spark.md, as printed.
submit_block=$(doc_block docs/spark.md "the submission")
fix_block=$(doc_block docs/spark.md "the executor options")
[ -n "$submit_block" ] && [ -n "$fix_block" ] || fail "docs/spark.md lacks its blocks"

run_block() {  # BLOCK MASTER OUTPUT LOG [EXECUTOR_TMPDIR]: runs it with its variables set
  PATH=$SPARK_HOME/bin:$PATH MASTER=$2 VANTREL_JAR=$spark_root/build/vantrel.jar \
    EXAMPLE_JAR=$spark_example_jar INPUT=$input OUTPUT=$3 EXECUTOR_TMPDIR=${5:-} \
    timeout 600 bash -euo pipefail -c "$1" >"$4" 2>&1
}

summary_ok() {  # LOG: the job printed its count of every file
  grep -q "^vantrel-spark: $expected files, " "$1" || { tail -30 "$1"; fail "no summary of $expected files in $1"; }
}

same_output() {  # REFERENCE OUTPUT: same images, byte for byte, same table, nothing else
  diff -r "$1/images" "$2/images" >/dev/null || { diff -r "$1/images" "$2/images" | head; fail "$2/images differs from $1/images"; }
  cmp -s <(tail -q -n +2 "$1"/stats/part-*.csv | sort) <(tail -q -n +2 "$2"/stats/part-*.csv | sort) ||
    fail "$2/stats differs from $1/stats"
  [ -e "$2/stats/_SUCCESS" ] || fail "$2/stats was not committed"
  local extra
  extra=$(find "$2" -mindepth 1 ! -path "$2/images*" ! -path "$2/stats*" -print -o -path "$2/images/*" -name '.*' -print | head)
  [ -z "$extra" ] || fail "files beside the output in $2: $extra"
}

# Every driver and executor runs with -Xcheck:jni; a JNI warning in any log fails the test.
cluster_conf
export SPARK_SUBMIT_OPTS="$SPARK_SUBMIT_OPTS -Xcheck:jni"
jni_clean() {  # LOG...: no JNI warning in these logs
  if grep -H "WARNING in native method" "$@" 2>/dev/null | head -5 | grep .; then
    fail "JNI warnings in the logs above"
  fi
}

echo "spark_test: local[4]: $expected files"
run_block "$submit_block" "local[4]" "$cluster_dir/out-local" "$cluster_dir/local.log" ||
  { tail -30 "$cluster_dir/local.log"; fail "the local run failed"; }
summary_ok "$cluster_dir/local.log"
saved=$(find "$cluster_dir/out-local/images" -type f | wc -l)
grep "^vantrel-spark:" "$cluster_dir/local.log" | sed 's/^/spark_test:   /'
[ "$saved" -gt 200 ] || fail "only $saved images saved"

# docs/spark.md's loopback cluster as printed, then its submission there, in
# a network, mount and PID namespace of their own (root only): port 7077 is
# the namespace's, and every process the block starts ends with it.
if [ "$(id -u)" -eq 0 ]; then
  echo "spark_test: docs/spark.md's loopback cluster, as printed"
  doc=$cluster_dir/doc-cluster
  mkdir -p "$doc/conf" "$doc/work"
  doc_block docs/spark.md "the loopback cluster" >"$doc/cluster.sh" || fail "docs/spark.md lacks its loopback cluster"
  printf '%s\n' "$submit_block" >"$doc/submit.sh"
  # The driver's loopback defaults; logs at info ($daemon_log), which say when a
  # worker registers.
  cp "$SPARK_CONF_DIR/spark-defaults.conf" "$doc/conf/"
  cat >"$doc/inside.sh" <<'INSIDE'
set -euo pipefail
doc=$1
ip link set lo up
. "$doc/cluster.sh" >"$doc/daemons.log" 2>&1
for ((i = 0; i < 600; i++)); do
  [ "$(grep -c "Successfully registered with master" "$doc/daemons.log")" -ge 2 ] && break
  sleep 0.1
done
bash -euo pipefail "$doc/submit.sh" >"$doc/submit.log" 2>&1
INSIDE
  PATH=$SPARK_HOME/bin:$PATH SPARK_CONF_DIR=$doc/conf SPARK_WORKER_DIR=$doc/work \
    SPARK_SUBMIT_OPTS="$SPARK_SUBMIT_OPTS $daemon_log" \
    VANTREL_JAR=$spark_root/build/vantrel.jar EXAMPLE_JAR=$spark_example_jar INPUT=$input OUTPUT=$doc/out \
    timeout 600 unshare --net --mount --pid --fork --kill-child --mount-proc bash "$doc/inside.sh" "$doc" ||
    { tail -30 "$doc/daemons.log" "$doc/submit.log" 2>/dev/null; fail "docs/spark.md's loopback cluster and submission failed"; }
  summary_ok "$doc/submit.log"
  same_output "$cluster_dir/out-local" "$doc/out"
  [ "$(ls -d "$doc"/work/app-*/* 2>/dev/null | wc -l)" -ge 2 ] || fail "the job did not run on both of the doc's workers"
  jni_clean "$doc"/*.log "$doc"/work/app-*/*/stderr
  echo "spark_test:   passed: the same images and table as local[4], executors on both workers"
fi

cluster_master
echo "spark.executor.defaultJavaOptions -Xcheck:jni" >>"$SPARK_CONF_DIR/spark-defaults.conf"
cluster_worker w1 2
cluster_worker w2 2
cluster_wait_workers 2
echo "spark_test: cluster at $MASTER, workers ${worker_pid[w1]} and ${worker_pid[w2]} (own /tmp: $own_tmp)"
if command -v ss >/dev/null; then
  for pid in "${cluster_pids[@]}"; do
    if ss -Hltnp | grep "pid=$pid," | grep -v -E '(127\.0\.0\.1|\[::ffff:127\.0\.0\.1\]):[0-9]+ '; then
      fail "process $pid listens beyond 127.0.0.1"
    fi
  done
fi

echo "spark_test: cluster run"
run_block "$submit_block" "$MASTER" "$cluster_dir/out-cluster" "$cluster_dir/cluster.log" ||
  { tail -30 "$cluster_dir/cluster.log"; fail "the cluster run failed"; }
summary_ok "$cluster_dir/cluster.log"
same_output "$cluster_dir/out-local" "$cluster_dir/out-cluster"
for w in w1 w2; do
  ls "$cluster_dir/$w"/work/app-*/*/vantrel.jar >/dev/null 2>&1 || fail "no executor of $w received vantrel.jar"
done
echo "spark_test:   same images and table as local[4]; executors on both workers received vantrel.jar"

echo "spark_test: cluster run, one executor killed mid-job"
out=$cluster_dir/out-kill
run_block "$submit_block" "$MASTER" "$out" "$cluster_dir/kill.log" &
job=$!
killed=""
for ((i = 0; i < 3000; i++)); do
  done_now=$({ find "$out/images" -type f 2>/dev/null || true; } | wc -l)
  executor=$(executor_pids "${worker_pid[w1]}" | head -1)
  if [ "$done_now" -ge 5 ] && [ -n "$executor" ]; then
    kill -KILL "$executor"
    killed="$executor after $done_now of $saved images"
    break
  fi
  kill -0 "$job" 2>/dev/null || break
  sleep 0.02
done
status=0
wait "$job" || status=$?
job=""
[ -n "$killed" ] || fail "the job ended before an executor could be killed"
[ "$done_now" -lt "$saved" ] || fail "the executor was killed after the last image"
[ "$status" -eq 0 ] || { tail -30 "$cluster_dir/kill.log"; fail "the job failed after its executor was killed"; }
summary_ok "$cluster_dir/kill.log"
same_output "$cluster_dir/out-local" "$out"
grep -q "Lost executor\|lost executor\|Executor lost\|ExecutorLostFailure\|Removed executor" "$cluster_dir/kill.log" ||
  echo "spark_test:   (the driver did not log the lost executor at warn level)"
echo "spark_test:   killed executor $killed; the job succeeded with every image complete and the same"

echo "spark_test: executors that cannot load the library"
cluster_stop
cluster_master
unset 'worker_pid[w1]' 'worker_pid[w2]'
if [ "$own_tmp" = yes ]; then
  cluster_worker w3 2 noexec
  cause="mounted noexec"
else
  # Without root: the executors' default options name a vantrel.tmpdir that is
  # a file, where nothing can be extracted (a java.io.tmpdir that does not exist
  # would not do: Spark's executor makes it).
  cluster_worker w3 2
  : >"$cluster_dir/not-a-folder"
  echo "spark.executor.extraJavaOptions -Dvantrel.tmpdir=$cluster_dir/not-a-folder" >>"$SPARK_CONF_DIR/spark-defaults.conf"
  cause="not-a-folder"
fi
n=$(cat "$cluster_dir"/*/log | grep -c "Successfully registered with master" || true)
cluster_wait_workers "$n"
status=0
run_block "$submit_block" "$MASTER" "$cluster_dir/out-noexec" "$cluster_dir/noexec.log" || status=$?
[ "$status" -ne 0 ] || fail "the job passed though its executors could not load the library"
grep -q "UnsatisfiedLinkError: cannot load the native library vantrel.*$cause.*set -Dvantrel.tmpdir" "$cluster_dir/noexec.log" ||
  { tail -30 "$cluster_dir/noexec.log"; fail "the job's failure does not give the loader's cause"; }
grep -m1 -o "UnsatisfiedLinkError: cannot load the native library vantrel[^;]*" "$cluster_dir/noexec.log" |
  sed 's/^/spark_test:   task error: /' | cut -c1-300
mkdir -p "$cluster_dir/w3/exec"
run_block "$fix_block" "$MASTER" "$cluster_dir/out-fixed" "$cluster_dir/fixed.log" "$cluster_dir/w3/exec" ||
  { tail -30 "$cluster_dir/fixed.log"; fail "the job failed with -Dvantrel.tmpdir"; }
summary_ok "$cluster_dir/fixed.log"
same_output "$cluster_dir/out-local" "$cluster_dir/out-fixed"
[ -z "$(ls -A "$cluster_dir/w3/exec")" ] || fail "the library's copy was left in $cluster_dir/w3/exec"
echo "spark_test:   with -Dvantrel.tmpdir=$cluster_dir/w3/exec: passed, the same output"

jni_clean "$cluster_dir"/*.log "$cluster_dir"/w*/work/app-*/*/stderr
[ -n "$(ls "$cluster_dir"/w*/work/app-*/*/stderr 2>/dev/null)" ] || fail "no executor logs to check"
passed=yes
echo "spark_test: passed in ${SECONDS} s (no JNI warning from the drivers or the executors)"
