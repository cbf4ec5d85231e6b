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

# Counts of one ctest run as "passed failed skipped", each JUnit test counted
# on its own: a JUnit run that printed its summary stands for its tests.
counts() {  # BUILD CTEST_OUTPUT
  awk '
    FNR == 1 {file++}
    file == 1 && /tests passed, [0-9]+ tests? failed out of/ {
      failed = $4; total = $NF }
    file == 1 && / Test +#[0-9]+: / && /\(Skipped\)|\*\*\*Skipped/ {skipped++}
    file == 1 && /^[0-9]+\/[0-9]+ Test +#[0-9]+: java_tests/ {
      if ($0 ~ /Passed/) junit_passed++; else junit_failed++ }
    file == 2 && /^\[ +[0-9]+ tests (successful|failed|aborted|skipped) +\]$/ {
      n = $2; kind = $4
      if (kind == "successful") jp += n; else if (kind == "failed") jf += n; else js += n
      if (kind == "successful") runs++ }
    END {
      if (total == "") { print "0 1 0"; exit }     # ctest itself failed
      passed = total - failed - skipped
      # A failed JUnit run stays one failure (a JNI warning fails it with
      # every test passed) besides its failed tests.
      if (runs > 0) { passed += jp - junit_passed; failed += jf; skipped += js }
      print passed, failed, skipped }' "$2" "$1/Testing/Temporary/LastTest.log"
}

passed=0 failed=0 skipped=0
reasons=()
run_ctest() {  # BUILD [ENV=VALUE...]
  local build=$1 out status
  shift
  out=$(mktemp)
  # Shown: failures with their output, skips and the summary; every line
  # stays in $build/Testing/Temporary/LastTest.log.
  set +e
  (cd "$build" && env "$@" ctest --output-on-failure -j "$jobs") 2>&1 | tee "$out" |
    grep -v -E '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
  status=${PIPESTATUS[0]}
  set -e
  read -r p f s < <(counts "$build" "$out")
  [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  while IFS= read -r line; do reasons+=("$build: $line"); done < <(skip_reasons "$build")
  rm -f "$out"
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
