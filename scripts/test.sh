#!/usr/bin/env bash
# Builds vantrel (installing what it needs first) and runs every test: the
# C++ codec tests and the JUnit tests through a real JVM, then the C++ tests
# again built with ASan and UBSan. Both runs go to the end; the last lines
# list every skipped test with its reason and give one verdict for all of it.
#   scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/as_user.sh" test "$root/scripts/test.sh" "$@"
cd "$root"
jobs=$(nproc)

# ctest names a skipped test but not why: each reason from its log,
# GoogleTest's "FILE:LINE: Skipped", and the "skipped: REASON" lines of the
# script tests and of the JUnit runs (a JUnit test aborted by an assumption).
skip_reasons() {
  awk '/^[0-9]+\/[0-9]+ Test: / {name = $3}
       /^skipped: / {print "skipped " name ": " substr($0, 10); next}
       /: Skipped$/ {reason = ""; on = 1; next}
       on && /^\[  SKIPPED \]/ {print "skipped " $4 ": " reason; on = 0; next}
       on {reason = reason (reason == "" ? "" : " ") $0}' "$1/Testing/Temporary/LastTest.log"
}

# The values of the XML attribute NAME (a count) in its input, summed.
attr_sum() {  # NAME
  awk -v name="$1" '
    { while (match($0, "(^|[ \t])" name "=\"[0-9]+")) {
        value = substr($0, RSTART, RLENGTH); sub(/^.*="/, "", value); sum += value
        $0 = substr($0, RSTART + RLENGTH) } }
    END { print sum + 0 }'
}

# Counts of one ctest run as "passed failed skipped", from ctest's own
# JUnit report and the JUnit runs' own reports: each JUnit test counted on its
# own, where ctest counts its whole run as one test.
counts() {  # BUILD
  local build=$1 xml=$1/ctest-junit.xml runs
  [ -s "$xml" ] || { echo "0 1 0"; return; }   # ctest itself failed
  local suite total failed skipped
  suite=$(sed -n '/<testsuite/,/>/p' "$xml")   # its attributes, a line each
  total=$(attr_sum tests <<<"$suite")
  failed=$(attr_sum failures <<<"$suite")
  skipped=$(( $(attr_sum skipped <<<"$suite") + $(attr_sum disabled <<<"$suite") ))
  local passed=$((total - failed - skipped))
  # A JUnit run that passed stands for its tests; one that failed stays one
  # failure (a JNI warning fails it with every test passed) besides its
  # failed tests.
  runs=$(grep -c '<testcase name="java_tests[^"]*" .*status="run"' "$xml" || true)
  local reports=("$build"/tests/junit-reports/java_tests*/TEST-*.xml)
  if [ -e "${reports[0]}" ]; then
    local suites jt js jf
    suites=$(grep -h '<testsuite ' "${reports[@]}")
    jt=$(attr_sum tests <<<"$suites")
    js=$(attr_sum skipped <<<"$suites")
    jf=$(( $(attr_sum failures <<<"$suites") + $(attr_sum errors <<<"$suites") ))
    passed=$((passed - runs + jt - js - jf)) failed=$((failed + jf)) skipped=$((skipped + js))
  fi
  echo "$passed $failed $skipped"
}

passed=0 failed=0 skipped=0
reasons=()
run_ctest() {  # BUILD [ENV=VALUE...]
  local build=$1 status
  shift
  # Shown: failures with their output, skips and the summary; every line
  # stays in $build/Testing/Temporary/LastTest.log, every result in
  # $build/ctest-junit.xml.
  rm -rf "$build/ctest-junit.xml" "$build/tests/junit-reports"
  set +e
  (cd "$build" && env "$@" ctest --output-on-failure -j "$jobs" --output-junit "$root/$build/ctest-junit.xml") 2>&1 |
    grep -v -E '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
  status=${PIPESTATUS[0]}
  set -e
  read -r p f s < <(counts "$build")
  [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  while IFS= read -r line; do reasons+=("$build: $line"); done < <(skip_reasons "$build")
}

scripts/setup.sh test build -DBUILD_TESTING=ON
run_ctest build

scripts/setup.sh test build-sanitize -DVANTREL_SANITIZE=ON -DVANTREL_JAVA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build-sanitize ASAN_OPTIONS=detect_leaks=1

echo
echo "test.sh: every test's output is in build/ and build-sanitize/Testing/Temporary/LastTest.log"
[ ${#reasons[@]} -eq 0 ] || printf '%s\n' "${reasons[@]}"
echo "test.sh: $passed passed, $failed failed, $skipped skipped" \
     "(ctest in build and build-sanitize, each JUnit test counted on its own)"
[ "$failed" -eq 0 ]
