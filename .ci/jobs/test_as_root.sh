#!/usr/bin/env bash
# The README's test command on this machine, as root (docs/ci.md, "The test
# command here, as root"), under the kernel's link protections as Debian sets
# them (protected_symlinks 1, protected_regular 2) where this machine has
# them lower; the machine's own values come back at the end.
#   .ci/jobs/test_as_root.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh test_as_root
for name in protected_symlinks:1 protected_regular:2; do
  file=/proc/sys/fs/${name%%:*}
  old=$(cat "$file" 2>/dev/null) || continue
  if [ "$old" -lt "${name##*:}" ] && echo "${name##*:}" >"$file" 2>/dev/null; then
    at_exit "echo $old >$file"
    echo "test_as_root: ${name%%:*} ${name##*:} for this run (was $old)"
  fi
done
scripts/test.sh
