#!/usr/bin/env bash
# Builds vantrel (installing what it needs first) and runs every test: the
# C++ codec tests and the JUnit tests through a real JVM, then the C++ tests
# again built with ASan and UBSan.
#   scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/as_user.sh" test "$root/scripts/test.sh" "$@"
cd "$root"
jobs=$(nproc)

# ctest names a skipped test but not why: print each reason from its log,
# GoogleTest's "FILE:LINE: Skipped" and the script tests' "skipped: REASON".
skip_reasons() {
  awk '/^[0-9]+\/[0-9]+ Test: / {name = $3}
       /^skipped: / {print "skipped " name ": " substr($0, 10); next}
       /: Skipped$/ {reason = ""; on = 1; next}
       on && /^\[  SKIPPED \]/ {print "skipped " $4 ": " reason; on = 0; next}
       on {reason = reason (reason == "" ? "" : " ") $0}' "$1/Testing/Temporary/LastTest.log"
}

scripts/setup.sh test build -DBUILD_TESTING=ON
(cd build && ctest --output-on-failure -j "$jobs")
skip_reasons build

scripts/setup.sh test build-sanitize -DVANTREL_SANITIZE=ON -DVANTREL_JAVA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")
skip_reasons build-sanitize
