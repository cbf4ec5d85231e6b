#!/usr/bin/env bash
# Remakes a reference table from its generator and compares it with the one the
# tests read; any difference fails, shown as a diff.
#   check_tables.sh pngsuite PYTHON DATA_DIR PNGSUITE_DIR TABLE
#     make_pngsuite_reference.py over PngSuite's own reference samples in
#     DATA_DIR (json/ and png/); the files in png/ must be the tests' copies in
#     PNGSUITE_DIR. Without DATA_DIR it exits 77 (skipped).
#   check_tables.sh corpus PNG_DIGESTS CORPUS_DIR TABLE
#     png_digests over every file of CORPUS_DIR: the decoded size and digest
#     columns (the saved bytes depend on the zlib built in; the samples do not).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case ${1:-} in
  pngsuite)
    python=$2 data=$3 suite=$4 table=$5
    if [ ! -d "$data/json" ]; then
      echo "check_tables: no PngSuite reference samples in $data; skipped"
      exit 77
    fi
    for f in "$suite"/*.png; do
      cmp -s "$f" "$data/png/${f##*/}" || { echo "check_tables: $f differs from $data/png" >&2; exit 1; }
    done
    diff -u "$table" <("$python" "$here/make_pngsuite_reference.py" "$data")
    ;;
  corpus)
    digests=$(realpath "$2") corpus=$3 table=$4
    diff -u <(grep -v '^#' "$table") \
      <(cd "$corpus" && "$digests" *.png | awk -F'\t' '!/^#/ { print $1 "\t" $2 "\t" $3 "\t" $4 }')
    ;;
  *)
    echo "usage: check_tables.sh pngsuite|corpus ..." >&2
    exit 2
    ;;
esac
echo "check_tables: $1 table remade, the same"
