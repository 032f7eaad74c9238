#!/usr/bin/env bash
# The binding as its users install it: a wheel bundling LIBRARY, installed
# into a fresh virtual environment under WORK, and the pytest suite run
# against that copy (on pty pairs), with no variable pointing at the library.
#
#   python/test_installed.sh LIBRARY WORK [pytest arguments]
#
# Offline: the system's setuptools and wheel build it, and the environment
# sees the system's packages (pytest). LANEWIRE_PYTHON picks the interpreter.
set -euo pipefail
library=${1:?usage: test_installed.sh LIBRARY WORK [pytest arguments]}
work=${2:?usage: test_installed.sh LIBRARY WORK [pytest arguments]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
python=${LANEWIRE_PYTHON:-/usr/bin/python3}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
wheel=$("$python" "$here/build_wheel.py" "$library" "$work/wheel")
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
cd "$work"
env -u LANEWIRE_LIBRARY -u PYTHONPATH PYTHONPYCACHEPREFIX="$work/pycache" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$here/tests" "$@"
