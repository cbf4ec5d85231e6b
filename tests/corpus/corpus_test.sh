#!/usr/bin/env bash
# The corpus check as ctest runs it: fetches the corpus into DEST (kept
# between runs) and checks it; skipped (77), saying why, when the package
# cache, python3 or pypng is not there.
#   corpus_test.sh DEST JAVA JAVAC JAR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=$1 java=$2 javac=$3 jar=$4
command -v python3 >/dev/null || { echo "skipped: no python3"; exit 77; }
"$here/fetch.sh" "$dest" || exit $?
python3 "$here/check.py" --java "$java" --javac "$javac" --jar "$jar" --corpus "$dest" --colour
