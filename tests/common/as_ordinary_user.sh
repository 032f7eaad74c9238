#!/usr/bin/env bash
# Runs a command as an ordinary user, so that a suite run by root also meets
# what the kernel lets root past: TIOCEXCL on a tty, the owners of files,
# sticky /tmp.
#
#   as_ordinary_user.sh COMMAND [ARGUMENT...]
#
# As root: makes the system account $LANEWIRE_TEST_USER (lanewire-test unless
# set) when it is missing, gives it search permission on the directories that
# lead to the command and to the working directory and hands it the working
# directory itself when that is empty (so a scratch directory made by root
# is the user's), then
# runs the command with the account's user, group and groups (setpriv execs:
# the exit status is the command's). The environment is kept, HOME and USER
# aside. Not as root: runs the command as it is.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: as_ordinary_user.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || exec "$@"

account=${LANEWIRE_TEST_USER:-lanewire-test}
if ! id -u "$account" >/dev/null 2>&1; then
  # Another run may be making it at the same moment.
  useradd -M -r -s /usr/sbin/nologin "$account" 2>/dev/null || id -u "$account" >/dev/null
fi

# Search permission for others on each directory from / down to $1.
open_path_to() {
  local path=$1 prefix=
  local IFS=/
  for part in $path; do
    [ -n "$part" ] || continue
    prefix=$prefix/$part
    [ -d "$prefix" ] || break
    setpriv --reuid="$account" --regid="$account" --init-groups test -x "$prefix" || chmod o+x "$prefix"
  done
}

command=$(command -v "$1" || true)
[ -n "$command" ] || { echo "as_ordinary_user: no command $1" >&2; exit 127; }
open_path_to "$(dirname "$(realpath "$command")")"
open_path_to "$PWD"
# Only an empty one, such as a suite's fresh scratch directory: never a tree.
[ -n "$(ls -A)" ] || chown "$account:" "$PWD"

exec env HOME=/nonexistent USER="$account" LOGNAME="$account" \
  setpriv --reuid="$account" --regid="$account" --init-groups "$@"
