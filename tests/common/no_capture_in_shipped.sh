#!/usr/bin/env bash
# The shipped library holds no host capture: the capture's variable name is
# nowhere in its file, and it imports none of the calls that read the
# environment. The capture build beside it is checked the other way round,
# so that a check that sees nothing fails too.
#
#   no_capture_in_shipped.sh SHIPPED CAPTURE_BUILD "IMPORT LISTER" READER...
#
# IMPORT LISTER prints a library's imported names (the mingw objdump -p for
# a DLL); READER... are the names of calls that read the environment. With no
# READER only the name is looked for: on Linux the library reads the
# environment for its named mutex's directory.
set -uo pipefail
shipped=$1 capture=$2 lister=$3
shift 3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# imports LIBRARY: the names the library imports, one a line.
imports() { $lister "$1" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u; }

grep -qa LANEWIRE_CAPTURE "$shipped" && fail "$shipped holds the capture's variable name"
grep -qa LANEWIRE_CAPTURE "$capture" || fail "$capture, the capture build, does not hold the variable name"
shipped_imports=$(imports "$shipped") capture_imports=$(imports "$capture")
seen=0
for reader in "$@"; do
  grep -qx "$reader" <<<"$shipped_imports" && fail "$shipped imports $reader"
  grep -qx "$reader" <<<"$capture_imports" && seen=1
done
[ $seen -eq 1 ] || [ $# -eq 0 ] || fail "$capture, the capture build, imports none of: $*"
[ $failures -eq 0 ] && echo "$(basename "$shipped"): no capture inside (its capture build has one)"
exit $((failures > 0))
