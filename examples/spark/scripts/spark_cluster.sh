# Sourced by the Spark scripts: a standalone Spark cluster on 127.0.0.1, one
# master and workers, each a JVM of its own with its own work, local and
# temporary folders under $cluster_dir, and what every submission here needs.
# Every process started is remembered and cluster_stop ends those, by their
# ids; the caller traps EXIT with it.
#   . examples/spark/scripts/spark_env.sh; . examples/spark/scripts/spark_cluster.sh
#   cluster_dir=FOLDER; cluster_master; cluster_worker w1 2; ...; cluster_stop
# Run as root, each worker runs in a mount namespace of its own in which its
# own tmp folder is /tmp, so its executors' java.io.tmpdir is that folder
# (mounted noexec for cluster_worker NAME CORES noexec).

cluster_pids=()
# Everything binds and talks on the loopback interface only.
export SPARK_LOCAL_IP=127.0.0.1
export SPARK_LOCAL_HOSTNAME=127.0.0.1

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

wait_log() {  # LOG PATTERN SECONDS PID: waits until LOG has PATTERN
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$4" 2>/dev/null || { tail -20 "$1"; echo "spark: process $4 ended ($1)" >&2; return 1; }
    sleep 0.1
  done
  tail -20 "$1"
  echo "spark: no '$2' in $1 after $3 s" >&2
  return 1
}

# Whether workers can have a /tmp of their own (root, and mount namespaces
# allowed); VANTREL_SPARK_SHARED_TMP=1 runs them as without root, sharing /tmp.
own_tmp=no
if [ -z "${VANTREL_SPARK_SHARED_TMP:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   unshare -m --propagation private true 2>/dev/null; then
  own_tmp=yes
fi

# The folder for a cluster's work and the job's files: DEFAULT, unless it lies
# in /tmp while workers have a /tmp of their own, which hides the rest of /tmp
# from them (a clone in /tmp included): then a new folder in /var/tmp.
cluster_folder() {  # DEFAULT
  case "$(realpath -m "$1")/" in
    /tmp/*)
      if [ "$own_tmp" = yes ]; then
        mktemp -d /var/tmp/vantrel-spark.XXXXXX
        return
      fi ;;
  esac
  echo "$1"
}

cluster_conf() {  # the driver's defaults: loopback, no web UI, folders under $cluster_dir; once
  [ "${cluster_conf_done:-}" != "$cluster_dir" ] || return 0
  cluster_conf_done=$cluster_dir
  export SPARK_CONF_DIR=$cluster_dir/conf
  mkdir -p "$SPARK_CONF_DIR" "$cluster_dir/driver"
  cp "$SPARK_HOME/conf/log4j2.properties" "$SPARK_CONF_DIR/"
  echo "spark.master.rest.enabled false" >"$SPARK_CONF_DIR/master.conf"
  cat >"$SPARK_CONF_DIR/spark-defaults.conf" <<CONF
spark.driver.host 127.0.0.1
spark.driver.bindAddress 127.0.0.1
spark.ui.enabled false
spark.local.dir $cluster_dir/driver
CONF
  export SPARK_SUBMIT_OPTS="-Djava.io.tmpdir=$cluster_dir/driver -XX:-UsePerfData"
  # The master and workers log at info: their logs say when they are up.
  sed 's/^rootLogger.level = .*/rootLogger.level = info/' "$SPARK_HOME/conf/log4j2.properties" \
    >"$cluster_dir/conf/log4j2-daemon.properties"
  daemon_log=-Dlog4j2.configurationFile=$cluster_dir/conf/log4j2-daemon.properties
}

cluster_master() {  # starts the master; sets MASTER
  local port ui dir=$cluster_dir/master
  cluster_conf
  mkdir -p "$dir"
  port=$(free_port)
  ui=$(free_port)
  SPARK_SUBMIT_OPTS="-Djava.io.tmpdir=$dir -XX:-UsePerfData $daemon_log" \
    "$SPARK_HOME/bin/spark-class" org.apache.spark.deploy.master.Master \
    --host 127.0.0.1 --port "$port" --webui-port "$ui" --properties-file "$SPARK_CONF_DIR/master.conf" >"$dir/log" 2>&1 &
  cluster_pids+=($!)
  master_pid=$!
  MASTER=spark://127.0.0.1:$port
  wait_log "$dir/log" "I have been elected leader" 60 "$master_pid"
}

declare -gA worker_pid=()
cluster_worker() {  # NAME CORES [noexec]: starts a worker; its pid in worker_pid[NAME]
  local name=$1 cores=$2 mode=${3:-} dir=$cluster_dir/$1 pid
  mkdir -p "$dir/work" "$dir/local" "$dir/tmp"
  local cmd=(env SPARK_HOME="$SPARK_HOME" SPARK_LOCAL_DIRS="$dir/local"
    SPARK_SUBMIT_OPTS="-Djava.io.tmpdir=$dir/tmp -XX:-UsePerfData $daemon_log"
    "$SPARK_HOME/bin/spark-class" org.apache.spark.deploy.worker.Worker
    --host 127.0.0.1 --port "$(free_port)" --webui-port "$(free_port)"
    --cores "$cores" --memory 3g --work-dir "$dir/work" "$MASTER")
  if [ "$own_tmp" = yes ]; then
    # The namespace's /tmp is the worker's tmp folder (a noexec tmpfs for "noexec").
    unshare -m --propagation private sh -c '
      if [ "$1" = noexec ]; then mount -t tmpfs -o noexec,size=256m vantrel-noexec "$2" || exit 1; fi
      mount --bind "$2" /tmp || exit 1
      shift 2
      exec "$@"' sh "$mode" "$dir/tmp" "${cmd[@]}" >"$dir/log" 2>&1 &
  elif [ "$mode" = noexec ]; then
    echo "spark: a noexec worker needs root and mount namespaces" >&2
    return 1
  else
    "${cmd[@]}" >"$dir/log" 2>&1 &
  fi
  pid=$!
  cluster_pids+=("$pid")
  worker_pid[$name]=$pid
  echo "$pid" >"$dir/pid"
}

cluster_wait_workers() {  # COUNT: waits until the master has COUNT alive workers
  local i n
  for ((i = 0; i < 600; i++)); do
    n=$(cat "$cluster_dir"/*/log 2>/dev/null | grep -c "Successfully registered with master" || true)
    [ "$n" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "spark: $1 workers did not register" >&2
  tail -5 "$cluster_dir"/*/log >&2
  return 1
}

executor_pids() {  # WORKER_PID: the executor JVMs that worker started
  pgrep -P "$1" -f CoarseGrainedExecutorBackend || true
}

descendants() {  # PID: the processes PID started, and theirs, deepest first
  local child
  for child in $(pgrep -P "$1" || true); do
    descendants "$child"
    echo "$child"
  done
}

stop_pid() {  # PID: SIGTERM, then SIGKILL after 10 s; what it started too
  local pid=$1 i children
  kill -0 "$pid" 2>/dev/null || return 0
  children=$(descendants "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" $children 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cluster_stop() {
  local pid
  for pid in "${cluster_pids[@]}"; do stop_pid "$pid"; done
  cluster_pids=()
}
