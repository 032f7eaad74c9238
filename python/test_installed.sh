#!/usr/bin/env bash
# The binding as its users install it, under WORK:
#  - `pip install ./python` in a plain virtual environment, offline (the
#    package's own build backend needs nothing installed), gives a pure wheel
#    of the project's version;
#  - a wheel bundling LIBRARY, installed into a fresh virtual environment, and
#    the pytest suite run against that copy (on pty pairs), with no variable
#    pointing at the library.
#
#   python/test_installed.sh LIBRARY WORK [pytest arguments]
#
# The second environment sees the system's packages (pytest).
# LANEWIRE_PYTHON picks the interpreter.
set -euo pipefail
library=${1:?usage: test_installed.sh LIBRARY WORK [pytest arguments]}
work=${2:?usage: test_installed.sh LIBRARY WORK [pytest arguments]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
python=${LANEWIRE_PYTHON:-/usr/bin/python3}
pip_offline=(--quiet --no-index --disable-pip-version-check)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

"$python" -m venv "$work/plain"
PYTHONDONTWRITEBYTECODE=1 "$work/plain/bin/python" -m pip install "${pip_offline[@]}" "$here"
PYTHONDONTWRITEBYTECODE=1 "$work/plain/bin/python" - "$here/.." <<'PYTHON'
import importlib.metadata, re, sys
from pathlib import Path
declared = re.search(r"project\(lanewire VERSION ([0-9.]+)", (Path(sys.argv[1]) / "CMakeLists.txt").read_text()).group(1)
import lanewire
tag = importlib.metadata.distribution("lanewire").read_text("WHEEL")
if (lanewire.__version__, importlib.metadata.version("lanewire")) != (declared, declared) or "Tag: py3-none-any" not in tag:
    sys.exit("test_installed: pip install ./python gave %s %s, tagged %r" % (lanewire.__version__, declared, tag))
print("pip install ./python: lanewire", declared, "(py3-none-any) in a plain environment")
PYTHON

wheel=$("$python" "$here/build_wheel.py" "$library" "$work/wheel")
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install "${pip_offline[@]}" --no-deps "$wheel"
cd "$work"
env -u LANEWIRE_LIBRARY -u PYTHONPATH PYTHONPYCACHEPREFIX="$work/pycache" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$here/tests" "$@"
