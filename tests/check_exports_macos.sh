#!/usr/bin/env bash
# A macOS libvantrel.dylib, which nothing here can run, checked as
# tests/check_exports.sh checks the Linux library: a Mach-O dynamic library
# of ARCH (x86_64 or aarch64) for macOS MINIMUM or later, exporting every JNI
# entry point that javac -h declares in JNI_HEADER and nothing else but what
# every dylib linked with a static libc++ carries (the linker's __dso_handle
# and __mh_dylib_header, and libc++'s replaceable operator new and delete,
# which a two-level namespace keeps bound to this library's own); needing
# only libSystem (and libc++, were it linked from the system). Reads the
# file with LLVM's llvm-nm and llvm-objdump.
#   check_exports_macos.sh LIBRARY JNI_HEADER ARCH MINIMUM
set -euo pipefail
lib=$1 header=$2 arch=$3 minimum=$4
nm=$(command -v llvm-nm || command -v llvm-nm-14)
objdump=$(command -v llvm-objdump || command -v llvm-objdump-14)
fail() { echo "check_exports_macos: $lib: $*" >&2; exit 1; }

case $arch in
  x86_64) cpu=X86_64 ;;
  aarch64) cpu=ARM64 ;;
  *) fail "unknown architecture $arch" ;;
esac
headers=$("$objdump" --macho --private-header "$lib") || fail "not a Mach-O file"
grep -qE "^ *MH_MAGIC_64 +$cpu .* DYLIB " <<<"$headers" || fail "not a 64-bit $cpu dylib: $(grep -m1 MH_MAGIC <<<"$headers" || true)"
build=$("$objdump" --macho --private-headers "$lib" | grep -A4 'cmd LC_BUILD_VERSION' || true)
grep -qE '^ *platform macos$' <<<"$build" || fail "not built for macOS: $build"
grep -qE "^ *minos $minimum\$" <<<"$build" || fail "not for macOS $minimum and later: $build"

needed=$("$objdump" --macho --dylibs-used "$lib" | tail -n +2 | awk '{print $1}')
while read -r dylib; do
  case $dylib in
    @rpath/libvantrel.dylib | /usr/lib/libSystem.B.dylib | /usr/lib/libc++.1.dylib) ;;
    *) fail "needs $dylib, beyond libSystem and libc++" ;;
  esac
done <<<"$needed"

expected=$(sed -n 's/^JNIEXPORT .* JNICALL \(Java_[A-Za-z0-9_]*\)$/_\1/p' "$header" | sort)
[ -n "$expected" ] || fail "no JNI entry points declared in $header"
exported=$("$nm" -g --defined-only "$lib" | awk '{print $3}' | sort)
natives=$(grep '^_Java_' <<<"$exported" || true)
if [ "$natives" != "$expected" ]; then
  echo "check_exports_macos: the JNI exports of $lib unlike the natives declared in $header:" >&2
  diff <(echo "$expected") <(echo "$natives") >&2 || true
  exit 1
fi
# operator new and delete: _Znwm _Znam _ZdlPv _ZdaPv and their sized and aligned forms.
others=$(grep -v '^_Java_' <<<"$exported" |
  grep -v -x -E '___dso_handle|__mh_dylib_header|__Z(nw|na)m(St11align_val_t)?|__Zd[la]Pv(m)?(St11align_val_t)?' || true)
[ -z "$others" ] || fail "exports beyond the natives: $(echo $others)"
echo "check_exports_macos: $lib: Mach-O $cpu for macOS $minimum+, needs $(grep -v libvantrel <<<"$needed" | tr '\n' ' ')exports $(wc -l <<<"$natives") natives"
