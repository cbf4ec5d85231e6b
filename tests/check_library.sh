#!/usr/bin/env bash
# The self-contained libvantrel.so must load on any Linux of its architecture
# with glibc 2.17 or later, whatever else is installed: its dynamic section
# may need only the C library (libc, libm and glibc's loader of that
# architecture), never libstdc++, libgcc_s, libpng or libz, and it may ask for
# symbols of the architecture's first glibc versions only:
#   x86-64:  ld-linux-x86-64.so.2, GLIBC_2.2.5, 2.3 (__tls_get_addr), 2.4 (faccessat)
#   aarch64: ld-linux-aarch64.so.1, GLIBC_2.17 (aarch64's first glibc)
# It prints the glibc symbols the library needs, by version.
#   check_library.sh LIBRARY
set -euo pipefail
lib=$1
machine=$(readelf -h "$lib" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*)  loader=ld-linux-x86-64.so.2  allowed="2.2.5 2.3 2.4" ;;
  *AArch64*) loader=ld-linux-aarch64.so.1 allowed="2.17" ;;
  *) echo "$lib: no rule for the machine '$machine'"; exit 1 ;;
esac
status=0
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
unexpected=$(echo "$needed" | grep -v -x -F -e libc.so.6 -e libm.so.6 -e "$loader" || true)
if [ -n "$unexpected" ]; then
  echo "$lib needs libraries beyond the C library: $unexpected"
  status=1
fi
# VERSION SYMBOL for each undefined symbol with a glibc version.
symbols=$(readelf -W --dyn-syms "$lib" | awk '$7 == "UND" && $8 ~ /@GLIBC_/ {
  split($8, p, "@GLIBC_"); v = p[2]; sub(/ .*/, "", v); print v, p[1]}' | sort -V -u)
versions=$(echo "$symbols" | awk '{print $1}' | sort -V -u)
for v in $versions; do
  case " $allowed " in
    *" $v "*) ;;
    *) echo "$lib needs GLIBC_$v, not one of $allowed, for: $(echo "$symbols" | awk -v v="$v" '$1 == v {print $2}' | tr '\n' ' ')"
       status=1 ;;
  esac
done
# The version references themselves, in case a symbol is matched by neither.
for v in $(readelf -V "$lib" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -V -u); do
  case " $allowed " in
    *" $v "*) ;;
    *) echo "$lib refers to the version GLIBC_$v, not one of $allowed"; status=1 ;;
  esac
done
echo "machine: $machine; needed: $(echo "$needed" | tr '\n' ' ')"
for v in $versions; do
  echo "GLIBC_$v: $(echo "$symbols" | awk -v v="$v" '$1 == v {print $2}' | tr '\n' ' ')"
done
exit $status
