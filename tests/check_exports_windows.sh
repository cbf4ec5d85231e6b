#!/usr/bin/env bash
# vantrel.dll checked as tests/check_exports.sh checks the Linux library: a
# PE32+ x86-64 DLL exporting exactly the JNI entry points javac -h declares
# in JNI_HEADER, and self-contained: it imports only from the system's
# KERNEL32.dll and its C runtime msvcrt.dll (libstdc++, libgcc and
# winpthreads are linked in). Read with mingw-w64's objdump.
#   check_exports_windows.sh LIBRARY JNI_HEADER
set -euo pipefail
lib=$1 header=$2
fail() { echo "check_exports_windows: $lib: $*" >&2; exit 1; }
dump=$(x86_64-w64-mingw32-objdump -p "$lib") || fail "not a PE file"
grep -q '^Magic[[:space:]]*020b' <<<"$dump" || fail "not PE32+"
x86_64-w64-mingw32-objdump -f "$lib" | grep -q 'architecture: i386:x86-64' || fail "not x86-64"
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -u)
for dll in $imports; do
  case $dll in KERNEL32.dll | msvcrt.dll) ;; *) fail "imports from $dll, beyond KERNEL32 and msvcrt" ;; esac
done
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^[ \t]*\[/ {print $NF; next} t {t = 0}' <<<"$dump" | sort)
expected=$(sed -n 's/^JNIEXPORT .* JNICALL \(Java_[A-Za-z0-9_]*\)$/\1/p' "$header" | sort)
[ -n "$expected" ] || fail "no JNI entry points declared in $header"
if [ "$exported" != "$expected" ]; then
  echo "check_exports_windows: exports of $lib unlike the natives declared in $header:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
echo "check_exports_windows: $lib: PE32+ x86-64, imports $(echo $imports), exports $(wc -l <<<"$exported") natives"
