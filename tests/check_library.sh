#!/usr/bin/env bash
# The self-contained libvantrel.so must load on any x86-64 Linux with glibc
# 2.29 or later, whatever else is installed: its dynamic section may need only
# the C library (libc, libm and glibc's loader), never libstdc++, libgcc_s,
# libpng or libz, and no symbol of a glibc version above 2.29.
#   check_library.sh LIBRARY
set -euo pipefail
lib=$1
max=2.29
status=0
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
unexpected=$(echo "$needed" | grep -v -x -E 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' || true)
if [ -n "$unexpected" ]; then
  echo "$lib needs libraries beyond the C library: $unexpected"
  status=1
fi
versions=$(objdump -T "$lib" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV)
newest=$(echo "$versions" | tail -1)
if [ "$(printf '%s\n' "$newest" "$max" | sort -V | tail -1)" != "$max" ]; then
  echo "$lib needs glibc $newest, above $max, for:"
  objdump -T "$lib" | awk -v max="$max" '/GLIBC_/ {v=$0; sub(/.*GLIBC_/, "", v); sub(/[) ].*/, "", v); print v, $NF}' |
    sort -V | awk -v max="$max" '{split($1,a,"."); split(max,b,"."); if (a[1]>b[1] || (a[1]==b[1] && a[2]+0>b[2]+0)) print "  " $0}'
  status=1
fi
echo "needed: $(echo "$needed" | tr '\n' ' ')"
echo "glibc versions: $(echo "$versions" | tr '\n' ' ')"
exit $status
