#!/usr/bin/env bash
# Runs the JUnit tests in a JVM with -Xcheck:jni; any JNI warning or error the
# checker prints fails the run even when every test passed.
#   run_junit.sh JAVA CONSOLE_LAUNCHER_JAR CLASS_PATH [JVM_OPTION...]
set -uo pipefail
java=$1 launcher=$2 classpath=$3
shift 3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni "$@" -Dvantrel.classpath="$classpath" \
  -jar "$launcher" --class-path "$classpath" --scan-class-path \
  --disable-banner --details=tree 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if grep -E -q 'WARNING in native method|FATAL ERROR in native method|^WARNING: JNI' "$log"; then
  echo "JNI check reported a problem (see above)"
  exit 1
fi
exit "$status"
