#!/usr/bin/env bash
# Runs one suite in a scratch directory of its own, made fresh for the run and
# removed after it, and fails the suite when it leaves anything there: a
# program that makes files where it should only open ports (a file named
# COM199, say) is caught by the run that makes them, rather than polluting
# the tree for every run after it.
#
#   in_scratch_directory.sh ROOT COMMAND [ARGUMENT...]
#
# The scratch directory is a new one under ROOT; the command runs two levels
# inside it (so that relative paths such as ../../COM99 stay in it too), and
# its exit status is the suite's.
set -uo pipefail
root=${1:?usage: in_scratch_directory.sh ROOT COMMAND [ARGUMENT...]}
shift
[ $# -gt 0 ] || { echo "usage: in_scratch_directory.sh ROOT COMMAND [ARGUMENT...]" >&2; exit 2; }

# ROOT may be removed by a suite finishing beside this one: try again.
scratch=
for _ in 1 2 3; do
  mkdir -p "$root" && scratch=$(mktemp -d "$root/$(basename "$1").XXXXXX" 2>/dev/null) && break
done
[ -n "$scratch" ] || { echo "in_scratch_directory: cannot make a directory under $root" >&2; exit 1; }
trap 'rm -rf "$scratch"; rmdir "$root" 2>/dev/null' EXIT
work=$scratch/up/here
mkdir -p "$work"

(cd "$work" && exec "$@")
status=$?

left=$(cd "$scratch" && find . -mindepth 1 -not -path ./up -not -path ./up/here -printf '%y %P\n' | LC_ALL=C sort)
if [ -n "$left" ]; then
  echo "in_scratch_directory: $* left in its scratch directory (f: file, d: directory):" >&2
  printf '%s\n' "$left" | sed 's/^/  /' >&2
  [ $status -ne 0 ] || status=1
fi
exit $status
