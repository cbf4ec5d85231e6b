# Sourced by the README's commands. Run through sudo by a user, a command
# installs what it needs as root and then runs again as that user, so that the
# build folders and the files it makes stay the user's and a later run without
# sudo can use them.
#   . scripts/as_user.sh COMMAND SCRIPT [ARG...]     (COMMAND as for setup.sh)
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"
  echo "setup: continuing as $SUDO_USER, so that what is built stays $SUDO_USER's"
  exec sudo -u "$SUDO_USER" -- "${@:2}"
fi
