"""The package's version: the project's one version, from the `project(lanewire
VERSION x.y.z)` line of the top CMakeLists.txt. A built wheel carries it in
`_built_version.py`, written by the build backend; the source tree reads it
from CMakeLists.txt two folders up."""
import importlib
import re
from pathlib import Path

_PROJECT_LINE = re.compile(r"project\(\s*lanewire\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)")


def project_version(cmake_lists: Path) -> str:
    """The version declared in a CMakeLists.txt. Raises LookupError when it declares none."""
    found = _PROJECT_LINE.search(cmake_lists.read_text(encoding="utf-8"))
    if found is None:
        raise LookupError("%s declares no lanewire version" % cmake_lists)
    return found.group(1)


def _version() -> str:
    try:
        built = importlib.import_module("._built_version", __package__)
    except (ImportError, TypeError):  # TypeError: loaded from its file, outside the package
        return project_version(Path(__file__).resolve().parents[2] / "CMakeLists.txt")
    return str(built.VERSION)


VERSION: str = _version()
MAJOR: int = int(VERSION.split(".")[0])
