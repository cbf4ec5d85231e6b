#!/usr/bin/env bash
# Run by .ci/fresh_root.sh as root inside the fresh root, with the command
# blocks of the README and docs/building.md in /ci: makes a normal user with sudo, gives it a copy of the clone,
# runs .ci/as_user.sh as that user with LANG unset, checks that nothing in
# its home is owned by root, then runs the test command once more as root
# under LANG=C, for the tests that need root.
set -euo pipefail
user=dev
home=/home/$user
step() { echo; echo "fresh_root: $1"; t=$SECONDS; }

step "a normal user, $user, with sudo (without a password)"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sudo >/dev/null
echo "127.0.1.1 $(hostname)" >>/etc/hosts
# The README's own apt-get lines ask before installing; here no one answers.
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90vantrel-ci-yes
useradd -m -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$user"
chmod 0440 "/etc/sudoers.d/$user"
cp -a /root/vantrel "$home/vantrel"
chown -R "$user:$user" "$home/vantrel"
chmod -R a+rX /ci

# As the user, in an environment of a login with no locale set.
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
  PATH=/usr/local/bin:/usr/bin:/bin bash /ci/as_user.sh

step "nothing in $home is owned by root"
owned=$(find "$home" ! -user "$user" | head -20)
if [ -n "$owned" ]; then
  echo "owned by another user than $user:"; ls -ld $owned; exit 1
fi
echo "fresh_root: none"

step "the test command again, as root in ~/vantrel, LANG=C"
cd /root/vantrel && LANG=C scripts/test.sh >/ci/root-test.log 2>&1 ||
  { grep -E '✘|\*\*\*Failed|^FAILED|Failure|expected:' /ci/root-test.log | head -40; tail -60 /ci/root-test.log; exit 1; }
sed -n '/^test.sh: /p; /: skipped /p' /ci/root-test.log
echo "fresh_root: the test command as root passed ($((SECONDS - t)) s)"
