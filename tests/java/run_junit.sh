#!/usr/bin/env bash
# Runs the JUnit tests in a JVM with -Xcheck:jni; any JNI warning or error the
# checker prints fails the run even when every test passed. Its output is
# read as UTF-8 (the tree's marks), as ctest runs it (LC_ALL=C.UTF-8).
#   run_junit.sh JAVA CONSOLE_LAUNCHER_JAR CLASS_PATH [JVM_OPTION...]
set -uo pipefail
java=$1 launcher=$2 classpath=$3
shift 3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni "$@" -Dvantrel.classpath="$classpath" \
  -jar "$launcher" --class-path "$classpath" --scan-class-path \
  --disable-banner --disable-ansi-colors --details=tree 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# A test aborted by an assumption (■) or disabled (↷) passes the run; say
# which, and why, on a line of its own that scripts/test.sh collects.
awk '/(├|└)─ / {
       depth = index($0, "─"); line = substr($0, depth + 4)
       name = line; sub(/ (✔|✘|■|↷).*$/, "", name); names[depth] = name
       if (line ~ / (■|↷) /) {
         path = ""
         for (d = 1; d < depth; d++) if (d in names && names[d] !~ /^JUnit /) path = path names[d] " > "
         reason = line; sub(/^.* (■|↷) /, "", reason)
         print "skipped: " path name ": " reason
       }
       for (d in names) if (d + 0 > depth) delete names[d]
     }' "$log"
if grep -E -q 'WARNING in native method|FATAL ERROR in native method|^WARNING: JNI' "$log"; then
  echo "JNI check reported a problem (see above)"
  exit 1
fi
exit "$status"
