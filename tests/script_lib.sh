#!/usr/bin/env bash
# scripts/lib.sh, which CI's jobs, the benchmark drivers and the script tests
# source: java_feature over a table of java.version forms; doc_block and
# section_block over a small page, each block as printed; at_exit runs its
# commands last registered first and keeps the script's exit status, also
# when the script is ended by a signal; temp_folder's folder is gone after
# either; failure_lines picks a failed job's failures out of its log. And
# .ci/run runs every job of .ci/jobs/, and names none that is not there.
#   script_lib.sh
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
lib=$repo/scripts/lib.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# java_feature: a stand-in java that prints the property as the JDK does.
while IFS='|' read -r version expected; do
  printf '#!/bin/sh\necho "Property settings:" >&2\necho "    java.version = %s" >&2\necho "    java.version.date = 2025-01-21" >&2\n' \
    "$version" >"$work/java"
  chmod +x "$work/java"
  got=$(bash -c '. "$1" t; java_feature "$2"' bash "$lib" "$work/java")
  [ "$got" = "$expected" ] || fail "java_feature of java.version $version gave '$got', not $expected"
done <<'CASES'
17.0.15|17
25-ea|25
25|25
1.8.0_402|8
CASES

# at_exit and temp_folder, ending by exit 3 and by SIGTERM.
for ending in "exit 3" "kill -TERM \$\$; sleep 5"; do
  rm -f "$work/order" "$work/folder"
  bash -c '. "$1" t
    at_exit "echo first >>$2/order"
    temp_folder dir vantrel-script-lib
    echo "$dir" >"$2/folder"
    touch "$dir/file"
    at_exit "echo second >>$2/order"
    '"$ending" bash "$lib" "$work"
  status=$?
  case $ending in exit*) want=3 ;; *) want=143 ;; esac
  [ "$status" -eq "$want" ] || fail "after '$ending' the status was $status, not $want"
  [ "$(cat "$work/order" 2>/dev/null | tr '\n' ' ')" = "second first " ] ||
    fail "after '$ending' at_exit ran: $(cat "$work/order" 2>/dev/null | tr '\n' ' ')"
  folder=$(cat "$work/folder")
  case $folder in /var/tmp/vantrel-script-lib.*) ;; *) fail "temp_folder made $folder" ;; esac
  [ ! -e "$folder" ] || { fail "after '$ending' $folder was left"; rm -rf "$folder"; }
done

# doc_block and section_block: the block as printed, and a failure when there is none.
cat >"$work/doc.md" <<'DOC'
# A page

```sh
not in a section
```

## First

```xml
<a/>
```

```sh
echo first  # the first sh block of the section
```

<!-- CI runs this block: marked -->
```sh
echo "marked"; echo '$kept'
```

## Second

```sh
echo second
```
DOC
while IFS='@' read -r call expected; do
  got=$(bash -c '. "$1" t; eval "$2"' bash "$lib" "$call" | tr '\n' '/')
  [ "$got" = "$expected" ] || fail "$call gave '$got', not '$expected'"
done <<CASES
section_block $work/doc.md First sh@echo first  # the first sh block of the section/
section_block $work/doc.md First xml@<a/>/
section_block $work/doc.md Second sh@echo second/
doc_block $work/doc.md marked@echo "marked"; echo '\$kept'/
section_block $work/doc.md Third sh || echo none@none/
section_block $work/doc.md Second xml || echo none@none/
doc_block $work/doc.md unmarked || echo none@none/
CASES

# failure_lines: from a failed job's log, the failed tests and assertions
# (none of the passing lines, nor "0 tests failed"), then the last lines.
{
  for i in $(seq 1 200); do echo "$i/933 Test #$i: Codec.Case$i .......   Passed    0.01 sec"; done
  echo "[         0 tests failed          ]"
  echo "907/933 Test #907: java_tests .......***Failed   39.18 sec"
  echo "org.opentest4j.AssertionFailedError: expected: <1> but was: <2>"
  echo "90% tests passed, 12 tests failed out of 933"
  echo "The following tests FAILED:"
  echo "	907 - java_tests (Failed)"
  echo "Errors while running CTest"
} >"$work/job.log"
got=$(bash -c '. "$1" ci; failure_lines "a job" "$2"' bash "$lib" "$work/job.log")
said=$(sed -n '/what "a job" said/,/its last lines/p' <<<"$got")
for want in "Test #907: java_tests" "AssertionFailedError" "12 tests failed" "907 - java_tests (Failed)" "Errors while running"; do
  grep -q -F "$want" <<<"$said" || fail "failure_lines did not repeat '$want': $said"
done
! grep -q -e "Passed" -e " 0 tests failed" <<<"$said" || fail "failure_lines repeated passing lines: $said"
[ "$(sed -n '/its last lines/,$p' <<<"$got" | tail -1)" = "  | Errors while running CTest" ] ||
  fail "failure_lines did not end with the log's last line: $got"

# .ci/run and .ci/jobs/: the same set of jobs.
run=$(grep -o '\.ci/jobs/[a-z_]*\.sh' "$repo/.ci/run" | sort -u)
jobs=$(cd "$repo" && ls .ci/jobs/*.sh | sort)
[ "$run" = "$jobs" ] || fail ".ci/run's jobs differ from .ci/jobs/: $(diff <(echo "$run") <(echo "$jobs") | grep '^[<>]' | tr '\n' ' ')"

[ "$failed" -eq 0 ] && echo "scripts/lib.sh and .ci/run: every case passed"
exit "$failed"
