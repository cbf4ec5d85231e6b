#!/usr/bin/env bash
# Runs the JUnit tests in a JVM with -Xcheck:jni; any JNI warning or error the
# checker prints fails the run even when every test passed. The system
# properties the tests read come from PROPERTIES, one -Dname=value a line,
# which tests/CMakeLists.txt writes for its build (junit.properties); JVM
# options given after it come later on the command line, so they win. JUnit's
# XML report goes into the folder REPORTS, emptied first ("" for none), which
# scripts/test.sh counts; each skipped test is also said on a line
# "skipped: CLASS > TEST: REASON" for ctest's log.
#   run_junit.sh JAVA CONSOLE_LAUNCHER_JAR CLASS_PATH PROPERTIES REPORTS [JVM_OPTION...]
set -uo pipefail
java=$1 launcher=$2 classpath=$3 properties=$4 reports=$5
shift 5
mapfile -t props <"$properties"
log=$(mktemp)
own_reports=""
if [ -z "$reports" ]; then reports=$(mktemp -d) own_reports=$reports; fi
trap 'rm -rf "$log" $own_reports' EXIT
rm -rf "$reports" && mkdir -p "$reports"
"$java" -Xcheck:jni "${props[@]}" "$@" -Dvantrel.classpath="$classpath" \
  -jar "$launcher" --class-path "$classpath" --scan-class-path \
  --disable-banner --disable-ansi-colors --details=tree --reports-dir="$reports" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
for xml in "$reports"/TEST-*.xml; do
  [ -e "$xml" ] || continue
  awk 'function attr(line, key,   m) {
         if (!match(line, " " key "=\"[^\"]*\"")) return ""
         return unescape(substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4))
       }
       function unescape(s) {
         gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
         gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s); return s
       }
       /<testcase / {test = attr($0, "classname") " > " attr($0, "name")}
       /^<skipped/ {
         reason = $0; sub(/^<skipped[^>]*>(<!\[CDATA\[)?/, "", reason); sub(/\]\]>.*$|<\/skipped>.*$/, "", reason)
         sub(/^[A-Za-z0-9_.$]*(Exception|Error): /, "", reason); sub(/^Assumption failed: /, "", reason)
         print "skipped: " test ": " reason
       }' "$xml"
done
if grep -E -q 'WARNING in native method|FATAL ERROR in native method|^WARNING: JNI' "$log"; then
  echo "JNI check reported a problem (see above)"
  exit 1
fi
exit "$status"
