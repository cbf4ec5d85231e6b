#!/usr/bin/env bash
# tests/doc_claims.sh fails on each kind of stale claim: over a copy of the
# checkout's README, docs/ and java/libpng/ (the rest linked), each case
# below plants one and the check must fail naming it; the copy untouched
# must pass.
#   doc_claims_planted.sh
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# CASE|FILE|SED SCRIPT (or "new:CONTENT" for a new file)|what the failure must say
cases='
a pin size that is not the code'"'"'s|docs/memory.md|s/a run of at most 262,144 samples/a run of at most 1,048,576 samples/|the pin run: docs/memory.md does not say
a cache bound that is not the code'"'"'s|docs/memory.md|s/\*\*128 MiB\*\* by default/**64 MiB** by default/|the cache bound
a public class the docs do not name|java/libpng/PlantedUnnamed.java|new:public final class PlantedUnnamed {}|does not name the public class PlantedUnnamed
a count of exception types that is not the code'"'"'s|docs/api.md|s/three exception types/four exception types/|says "four exception types"; java/libpng has 3
a script that is not there|docs/ci.md|s#`.ci/jobs/fuzz.sh \[SECONDS\]`#`.ci/jobs/fuzzing.sh [SECONDS]`#|no .ci/jobs/fuzzing.sh
a function that is not in its file|docs/architecture.md|s/RowDecoder::readRows/RowDecoder::decodeImage/|no decodeImage in codec/png_reader.cpp
a member of PNG that is not there|docs/api.md|1a PNG.decodeImage is gone.|no PNG.decodeImage
'

fresh() {
  rm -rf "$work/root"
  mkdir -p "$work/root/java"
  for entry in "$repo"/* "$repo"/.ci; do
    case ${entry##*/} in README.md|docs|java) ;; *) ln -s "$entry" "$work/root/${entry##*/}" ;; esac
  done
  cp "$repo/README.md" "$work/root/"
  cp -r "$repo/docs" "$work/root/docs"
  cp -r "$repo/java/libpng" "$work/root/java/libpng"
  ln -s "$repo/java/module-info.java" "$work/root/java/"
}

fresh
out=$(bash "$repo/tests/doc_claims.sh" "$work/root" 2>&1) || { echo "FAILED: the untouched copy fails:"; echo "$out"; failed=1; }
while IFS='|' read -r name file change says; do
  [ -n "$name" ] || continue
  fresh
  case $change in
    new:*) printf '%s\n' "${change#new:}" >"$work/root/$file" ;;
    *) cp "$work/root/$file" "$work/before"
       sed -i "$change" "$work/root/$file"
       cmp -s "$work/before" "$work/root/$file" && { echo "FAILED: $name: the plant changed nothing in $file"; failed=1; continue; } ;;
  esac
  status=0
  out=$(bash "$repo/tests/doc_claims.sh" "$work/root" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAILED: $name: the check passed"; failed=1
  elif ! grep -q -F -- "$says" <<<"$out"; then
    echo "FAILED: $name: the check failed without saying \"$says\":"; echo "$out"; failed=1
  else
    echo "planted $name: $(grep -F -- "$says" <<<"$out" | head -1)"
  fi
done <<<"$cases"
[ "$failed" -eq 0 ] && echo "doc_claims: every planted stale claim fails the check"
exit "$failed"
