"""A wheel that bundles the library is tied to the library's platform, not to
a Python version: py3-none-<platform>, the platform being that of the
bundled file (a DLL's bitness decides between win_amd64 and win32)."""
from pathlib import Path

from setuptools import setup

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: an sdist or a plain install, nothing bundled to tag
    bdist_wheel = None

BUNDLED_PLATFORMS = {"lanewire64.dll": "win_amd64", "lanewire32.dll": "win32", "liblanewire.so.1": None}
PACKAGE = Path(__file__).resolve().parent / "lanewire"
bundled = [name for name in BUNDLED_PLATFORMS if (PACKAGE / name).is_file()]
if len(bundled) > 1:
    raise SystemExit("lanewire: bundle one library, not %s" % ", ".join(bundled))

commands = {}
if bundled and bdist_wheel is not None:
    class LibraryWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            platform = BUNDLED_PLATFORMS[bundled[0]] or super().get_tag()[2]
            return "py3", "none", platform

    commands["bdist_wheel"] = LibraryWheel

setup(cmdclass=commands)
