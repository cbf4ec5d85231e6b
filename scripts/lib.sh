# Sourced by CI's jobs (.ci/jobs/), the benchmark drivers (bench/scripts/) and
# the script tests: the few shell functions they all need, written once.
#   . scripts/lib.sh NAME       NAME prefixes step lines ("NAME: ...")
# step TEXT             a log line "NAME: TEXT (at N s)", N counted from the source;
#                       step_start is then the step's start (SECONDS)
# java_feature JAVA     the feature release of that java ("17.0.15" 17, "25-ea" 25,
#                       "1.8.0_402" 8), from its java.version property
# at_exit COMMAND       runs COMMAND (a string) when the script ends, the last
#                       registered first; the script's EXIT trap is this list's
# temp_folder VAR PREFIX  a new folder /var/tmp/PREFIX.XXXXXX in VAR, removed at exit
#                       (/var/tmp: a worker or root with a /tmp of its own still sees it)
# isolated COMMAND...   runs COMMAND in a mount and PID namespace of its own and
#                       waits for it: its mounts and every process it starts end
#                       with it, also when this script is killed (needs root)
# doc_block FILE TITLE  the block of FILE marked "<!-- ... runs this block: TITLE -->"
# section_block FILE SECTION KIND  the first block of KIND (sh, xml, java) in the
#                       section "## SECTION" of FILE, for the README's unmarked blocks
# failure_lines NAME LOG  what the log of the failed job NAME says of the failure
#                       (ctest's and JUnit's failed tests, errors, assertions), then
#                       its last lines, indented: for the end of CI's output
# debian_root VAR SUITE ARCH VARIANT [PACKAGES]  a tarball of a Debian root made by
#                       mmdebstrap (the one tool that makes test roots), kept in
#                       /var/cache/vantrel-ci and made only when missing; its path in VAR
lib_name=${1:-vantrel}
lib_start=$SECONDS

step() { echo; echo "$lib_name: $1 (at $((SECONDS - lib_start)) s)"; step_start=$SECONDS; }

java_feature() {  # JAVA
  "$1" -XshowSettings:properties -version 2>&1 |
    sed -n 's/^ *java\.version = \(1\.\)\{0,1\}\([0-9]*\).*/\2/p'
}

lib_exit=()
lib_child=""
lib_run_exit() {
  local status=$? i
  set +e
  trap - EXIT
  # unshare waits out every signal but KILL: its child, the namespace's first
  # process, is killed, and every process of the namespace with it.
  [ -z "$lib_child" ] || { kill -KILL "$lib_child"; wait "$lib_child"; } 2>/dev/null
  for ((i = ${#lib_exit[@]} - 1; i >= 0; i--)); do eval "${lib_exit[i]}"; done
  exit "$status"
}
at_exit() {  # COMMAND
  [ ${#lib_exit[@]} -gt 0 ] || {
    trap lib_run_exit EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
  }
  lib_exit+=("$1")
}

temp_folder() {  # VAR PREFIX
  # (Locals are lib_ named: the caller's VAR must not be one of them.)
  local lib_dir
  lib_dir=$(mktemp -d "/var/tmp/$2.XXXXXX")
  printf -v "$1" '%s' "$lib_dir"
  # Mounts left under it (a root's /dev, /proc) go first, deepest first.
  at_exit "awk -v w='$lib_dir/' 'index(\$2, w) == 1 {print \$2}' /proc/self/mounts | sort -r |
    while read -r m; do umount \"\$m\" 2>/dev/null || umount -l \"\$m\"; done; rm -rf --one-file-system '$lib_dir'"
}

isolated() {  # COMMAND...
  # In the background, so that a signal to this script is handled at once.
  unshare --mount --propagation private --pid --fork --kill-child "$@" &
  lib_child=$!
  local status=0
  wait "$lib_child" || status=$?
  lib_child=""
  return "$status"
}

debian_root() {  # VAR SUITE ARCH VARIANT [PACKAGES]
  local lib_suite=$2 lib_arch=$3 lib_variant=$4 lib_packages=${5:-} lib_key lib_tar lib_log
  lib_key=$(echo "$lib_variant $lib_packages" | md5sum | cut -c1-8)
  lib_tar=/var/cache/vantrel-ci/$lib_suite-$lib_arch-$lib_variant-$lib_key.tar
  if [ ! -e "$lib_tar" ]; then
    mkdir -p /var/cache/vantrel-ci
    lib_log=$(mktemp)
    echo "$lib_name: making the $lib_suite $lib_arch root ($lib_variant${lib_packages:+, with $lib_packages}; kept in $lib_tar)" >&2
    # apt's lists are kept, so that apt in the root installs without an update.
    if ! mmdebstrap --variant="$lib_variant" --architectures="$lib_arch" ${lib_packages:+--include="$lib_packages"} \
           --skip=cleanup/apt/lists "$lib_suite" "$lib_tar.part.tar" http://deb.debian.org/debian >"$lib_log" 2>&1; then
      tail -20 "$lib_log" >&2
      rm -f "$lib_log" "$lib_tar.part.tar"
      return 1
    fi
    rm -f "$lib_log"
    mv "$lib_tar.part.tar" "$lib_tar"
  fi
  printf -v "$1" '%s' "$lib_tar"
}

# doc_block FILE TITLE: prints the fenced block that follows the line
# "<!-- ... runs this block: TITLE -->" in FILE, as printed; fails when there is none.
doc_block() {  # FILE TITLE
  awk -v title="runs this block: $2 -->" '
    !on && substr($0, length($0) - length(title) + 1) == title && /^<!-- / {on = 1; next}
    on == 1 && /^```/ {on = 2; next}
    on == 2 && /^```/ {found = 1; exit}
    on == 2 {print}
    END {exit !found}' "$1"
}

# section_block FILE SECTION KIND: prints the first block of KIND in the
# section "## SECTION" of FILE, as printed; fails when there is none.
section_block() {  # FILE SECTION KIND
  awk -v section="## $2" -v open="\`\`\`$3" '
    $0 == section {in_section = 1; next}
    in_section && /^## / {exit}
    in_section && !inside && $0 == open {inside = 1; next}
    inside && /^```/ {found = 1; exit}
    inside {print}
    END {exit !found}' "$1"
}

failure_lines() {  # NAME LOG
  echo
  echo "$lib_name: what \"$1\" said of its failure:"
  grep -a -E 'FAILED|\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted)\)|✘|\*\*\*(Failed|Timeout|Exception)|tests failed|[Ee]rrors?[: ]|Assertion|expected|MethodSource|=> ' "$2" |
    grep -a -v -E '^\s*$|[^0-9]0 tests failed|Failures: 0, Errors: 0' | tail -40 | sed 's/^/  | /'
  echo "$lib_name: its last lines:"
  tail -15 "$2" | sed 's/^/  | /'
}
