#!/usr/bin/env bash
# The self-contained libvantrel.so must run on every CPU of its architecture:
# no instruction beyond the architecture's baseline (x86-64: SSE2; aarch64:
# ARMv8.0-A with NEON) outside the functions that are called only after a
# check of the CPU. Those are the functions of the objects given (zlib-ng's
# SSSE3 ... AVX-512 or CRC32 objects and its CPU detection, which reads
# XCR0); on aarch64 also libgcc's outline atomics (__aarch64_*), which test
# for LSE themselves. It lists the instructions it finds outside them.
#   check_baseline.sh LIBRARY [DISPATCHED_OBJECT...]
set -euo pipefail
lib=$1
shift
machine=$(readelf -h "$lib" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*)
    objdump=objdump
    # SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, LZCNT, AVX (any VEX or EVEX
    # form: v...), BMI1/2, PCLMULQDQ, AES, SHA, MOVBE, XSAVE. Not TZCNT:
    # its encoding runs as BSF on CPUs without BMI1, and compilers emit it so.
    beyond='^(addsub|hadd|hsub|lddqu|movddup|movshdup|movsldup|fisttp|monitor|mwait|pshufb|phadd|phsub|pmaddubsw|pmulhrsw|psign|pabs|palignr|blendp|blendvp|pblend|dpp|extractps|insertps|movntdqa|mpsadbw|packusdw|pcmpeqq|pextr[bdq]|pinsr[bdq]|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]|pmovsx|pmovzx|pmuldq|pmulld|ptest|round[ps][sd]|phminposuw|crc32|pcmp[ei]str|pcmpgtq|popcnt|lzcnt|v[a-z]|andn$|bextr$|blsi$|blsmsk$|blsr$|bzhi$|mulx$|pdep$|pext$|rorx$|sarx$|shlx$|shrx$|pclmul|aes|sha1|sha256|movbe|xgetbv|xsave|xrstor|k[a-z]+[bwdq]$)'
    ;;
  *AArch64*)
    objdump=aarch64-linux-gnu-objdump
    # The CRC32 extension and the LSE atomics of ARMv8.1.
    beyond='^(crc32|ldadd|ldclr|ldeor|ldset|ldsmax|ldsmin|ldumax|ldumin|swp|cas)'
    ;;
  *) echo "$lib: no rule for the machine '$machine'"; exit 1 ;;
esac
allowed=$(mktemp)
trap 'rm -f "$allowed"' EXIT
for object in "$@"; do
  nm --defined-only "$object" | awk '$2 ~ /^[tT]$/ {print $3}'
done | sort -u >"$allowed"
echo "functions dispatched by CPU checks: $(wc -l <"$allowed")"

found=$("$objdump" -d --no-show-raw-insn "$lib" | awk -v beyond="$beyond" -v allowed="$allowed" '
  BEGIN { while ((getline name < allowed) > 0) ok[name] = 1 }
  /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); sub(/\.(constprop|isra|part|cold)\..*$/, "", fn); next }
  /^ +[0-9a-f]+:\t/ {
    split($0, f, "\t"); n = split(f[2], w, " ")
    op = w[1]
    if (op ~ /^(rep|repz|repnz|repe|repne|lock|data16|notrack|bnd|cs|ds|es|ss|fs|gs)$/ && n > 1) op = w[2]
    if (op ~ beyond && !(fn in ok) && fn !~ /^__aarch64_/) print fn ": " op
  }' | sort | uniq -c | sort -rn)
if [ -n "$found" ]; then
  echo "$lib has instructions beyond the $machine baseline outside the dispatched functions:"
  echo "$found" | head -40
  exit 1
fi
echo "no instruction beyond the baseline outside them"
