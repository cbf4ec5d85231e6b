#!/usr/bin/env bash
# Run by .ci/jobs/fresh_root.sh as root inside the fresh root, with the command
# blocks of the README and docs/building.md in /ci: makes a normal user with
# sudo, gives it a copy of the clone, runs .ci/fresh_root_user.sh (as
# /ci/user.sh) as that user with LANG unset and checks that nothing in its
# home is owned by root.
# The test command runs here as the user only: as root it runs on the
# machine itself (docs/ci.md, "The test command here, as root").
set -euo pipefail
. /root/vantrel/scripts/lib.sh fresh_root
user=dev
home=/home/$user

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
  PATH=/usr/local/bin:/usr/bin:/bin bash /ci/user.sh

step "nothing in $home is owned by root"
owned=$(find "$home" ! -user "$user" | head -20)
if [ -n "$owned" ]; then
  echo "owned by another user than $user:"; ls -ld $owned; exit 1
fi
echo "fresh_root: none"
