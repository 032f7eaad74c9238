"""The binding's build backend (PEP 517), from Python's standard library alone,
so `pip install ./python` builds offline in any virtual environment.

A wheel holds exactly the package's modules, `py.typed`, the version and the
LICENSE: nothing else found in the folder (an earlier build's output, a
library left beside the modules) gets in. Given a library to bundle (config
setting `library`, as build_wheel.py passes it), the wheel holds a stripped
copy beside the modules and is tagged for the platform that library runs on:
manylinux_2_N_<arch> for a Linux library needing glibc 2.N at most, win_amd64
or win32 for a DLL. With none, the wheel is pure (py3-none-any).

The version is the project's, from the `project(lanewire VERSION x.y.z)` line
of the top CMakeLists.txt (in an sdist, from the version file it carries); the
Linux library's name, liblanewire.so.<major>, follows from it.
"""
import base64
import hashlib
import importlib.util
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

SOURCE = Path(__file__).resolve().parent
PACKAGE = SOURCE / "lanewire"
NAME = "lanewire"
SUMMARY = "Byte link to a device on a serial port: the lanewire library from Python"
REQUIRES_PYTHON = ">=3.8"
# What a manylinux platform promises besides glibc (the libraries its policy allows).
MANYLINUX_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                       "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2", "ld-linux.so.2",
                       "ld-linux-aarch64.so.1"}
ELF_ARCHITECTURES = {3: "i686", 62: "x86_64", 183: "aarch64"}
PE_PLATFORMS = {0x8664: ("lanewire64.dll", "win_amd64"), 0x14C: ("lanewire32.dll", "win32")}
# A fixed time for every archive member, so one input gives one wheel.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def _version_module():
    # Loaded from its file, not as part of the package, and with no bytecode left in the source.
    sys.dont_write_bytecode = True
    version_file = importlib.util.spec_from_file_location("_lanewire_version", PACKAGE / "version.py")
    module = importlib.util.module_from_spec(version_file)
    version_file.loader.exec_module(module)
    return module


def project_version() -> str:
    built = PACKAGE / "_built_version.py"  # present in an sdist
    if built.is_file():
        namespace: Dict[str, str] = {}
        exec(built.read_text(encoding="utf-8"), namespace)
        return namespace["VERSION"]
    return _version_module().project_version(SOURCE.parent / "CMakeLists.txt")


def _readme() -> Optional[Path]:
    """The project's README, the long description (in an sdist, beside the backend)."""
    for candidate in (SOURCE.parent / "README.md", SOURCE / "README.md"):
        if candidate.is_file():
            return candidate
    return None


_HOMEPAGE_LINE = re.compile(r'project\([^)]*HOMEPAGE_URL\s+"?([^")\s]+)')


def homepage() -> Optional[str]:
    """The project's address: HOMEPAGE_URL of the top CMakeLists.txt's
    project() (in an sdist, the Home-page its PKG-INFO carries); None when it
    declares none."""
    cmake_lists, pkg_info = SOURCE.parent / "CMakeLists.txt", SOURCE / "PKG-INFO"
    if cmake_lists.is_file():
        found = _HOMEPAGE_LINE.search(cmake_lists.read_text(encoding="utf-8"))
        return found.group(1) if found else None
    if pkg_info.is_file():
        for line in pkg_info.read_text(encoding="utf-8").splitlines():
            if line.startswith("Home-page: "):
                return line[len("Home-page: "):]
            if not line:
                break
    return None


def _license() -> Path:
    for candidate in (SOURCE.parent / "LICENSE", SOURCE / "LICENSE"):
        if candidate.is_file():
            return candidate
    raise FileNotFoundError("lanewire: no LICENSE beside %s or above it" % SOURCE)


def _package_files() -> List[Path]:
    # The version file is written anew into every archive (an sdist carries one).
    modules = [path for path in sorted(PACKAGE.glob("*.py")) if path.name != "_built_version.py"]
    return modules + [PACKAGE / "py.typed"]


# --- what a bundled library needs -------------------------------------------------

def _elf_sections(data: bytes) -> Tuple[str, List[Tuple[str, int, int, int, int, int]], int]:
    """The ELF's byte order prefix, its sections (name, type, offset, size, link, info) and machine."""
    if data[:4] != b"\x7fELF":
        raise ValueError("not an ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    machine, = struct.unpack_from(order + "H", data, 18)
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        entsize, count, names = struct.unpack_from(order + "HHH", data, 0x3A)
        layout = order + "IIQQQQIIQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        entsize, count, names = struct.unpack_from(order + "HHH", data, 0x2E)
        layout = order + "IIIIIIIIII"
    raw = [struct.unpack_from(layout, data, shoff + index * entsize) for index in range(count)]
    # name, type, flags, address, offset, size, link, info, ...
    strings = raw[names][4] if raw else 0

    def name(offset: int) -> str:
        end = data.index(b"\0", strings + offset)
        return data[strings + offset:end].decode("ascii", "replace")

    return order, [(name(s[0]), s[1], s[4], s[5], s[6], s[7]) for s in raw], machine


def _c_string(data: bytes, at: int) -> str:
    return data[at:data.index(b"\0", at)].decode("ascii", "replace")


def elf_needs(data: bytes) -> Dict[str, object]:
    """What an ELF shared library is and needs: its machine, soname, NEEDED
    libraries, glibc version (the highest GLIBC_x.y it asks for) and whether
    it is stripped."""
    order, sections, machine = _elf_sections(data)
    needed, soname, glibc = [], None, (0, 0)
    for _, kind, offset, size, link, info in sections:
        strings = sections[link][2] if link < len(sections) else 0
        if kind == 6:  # SHT_DYNAMIC: DT_NEEDED entries name libraries
            entry = "qQ" if data[4] == 2 else "iI"
            width = struct.calcsize(order + entry)
            for at in range(offset, offset + size, width):
                tag, value = struct.unpack_from(order + entry, data, at)
                if tag == 1:  # DT_NEEDED
                    needed.append(_c_string(data, strings + value))
                elif tag == 14:  # DT_SONAME
                    soname = _c_string(data, strings + value)
        elif kind == 0x6FFFFFFE:  # SHT_GNU_verneed: the symbol versions asked of each library
            at = offset
            for _ in range(info):
                _, count, _, aux, following = struct.unpack_from(order + "HHIII", data, at)
                cursor = at + aux
                for _ in range(count):
                    _, _, _, name, step = struct.unpack_from(order + "IHHII", data, cursor)
                    version = _c_string(data, strings + name)
                    if version.startswith("GLIBC_") and version[6:].replace(".", "").isdigit():
                        glibc = max(glibc, tuple(int(part) for part in version[6:].split(".")[:2]))
                    cursor += step
                at += following
    stripped = not any(kind == 2 or name.startswith(".debug") for name, kind, *_ in sections)
    return {"machine": machine, "soname": soname, "needed": needed, "glibc": glibc, "stripped": stripped}


def linux_tag(data: bytes) -> str:
    needs = elf_needs(data)
    architecture = ELF_ARCHITECTURES.get(needs["machine"])
    if architecture is None:
        raise ValueError("lanewire: no wheel platform for ELF machine %d" % needs["machine"])
    foreign = sorted(set(needs["needed"]) - MANYLINUX_LIBRARIES)
    if foreign:
        raise ValueError("lanewire: the library needs %s, which no manylinux platform provides" % ", ".join(foreign))
    major, minor = needs["glibc"] if needs["glibc"] >= (2, 5) else (2, 5)
    return "manylinux_%d_%d_%s" % (major, minor, architecture)


def windows_tag(data: bytes, name: str) -> str:
    if data[:2] != b"MZ":
        raise ValueError("lanewire: %s is not a DLL" % name)
    header, = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError("lanewire: %s is not a DLL" % name)
    machine, = struct.unpack_from("<H", data, header + 4)
    if machine not in PE_PLATFORMS or PE_PLATFORMS[machine][0] != name:
        raise ValueError("lanewire: %s is a DLL for machine 0x%x, which is not what its name says" % (name, machine))
    return PE_PLATFORMS[machine][1]


def _strip(library: Path, destination: Path, program: Optional[str]) -> None:
    """A stripped copy of the library (its exports stay: strip keeps dynamic symbols)."""
    if program is None:
        with library.open("rb") as file:
            head = file.read(2)
        if head == b"MZ":
            machine = windows_tag(library.read_bytes(), library.name)
            program = "x86_64-w64-mingw32-strip" if machine == "win_amd64" else "i686-w64-mingw32-strip"
        else:
            program = "strip"
    if shutil.which(program) is None:
        raise FileNotFoundError("lanewire: %s (binutils) is needed to strip the bundled library; "
                                "give another as config setting strip=PROGRAM" % program)
    # strip stamps a PE file with SOURCE_DATE_EPOCH, else the time of day: 0, as the link left it.
    subprocess.run([program, "--strip-unneeded", "-o", str(destination), str(library)], check=True,
                   env={**os.environ, "SOURCE_DATE_EPOCH": "0"})


# --- the archives ----------------------------------------------------------------

def _metadata(version: str) -> str:
    """METADATA (and an sdist's PKG-INFO): the fields, then the README as the long description."""
    fields = [("Metadata-Version", "2.1"), ("Name", NAME), ("Version", version), ("Summary", SUMMARY)]
    home = homepage()
    if home:
        fields += [("Home-page", home), ("Project-URL", "Homepage, " + home)]
    fields += [("License", "MIT"), ("Requires-Python", REQUIRES_PYTHON), ("License-File", "LICENSE"),
               ("Classifier", "License :: OSI Approved :: MIT License"), ("Classifier", "Typing :: Typed")]
    readme = _readme()
    if readme is not None:
        fields.append(("Description-Content-Type", "text/markdown; charset=UTF-8"))
    text = "".join("%s: %s\n" % field for field in fields)
    return text if readme is None else text + "\n" + readme.read_text(encoding="utf-8")


def _version_file(version: str) -> str:
    return '"""Written by the build: the project\'s version."""\nVERSION = %r\n' % version


class _Wheel:
    def __init__(self, path: Path) -> None:
        self.path = path
        self._zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self._record: List[str] = []

    def add(self, name: str, data: bytes, executable: bool = False) -> None:
        member = zipfile.ZipInfo(name, ZIP_TIME)
        member.external_attr = (0o755 if executable else 0o644) << 16
        member.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(member, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
        self._record.append("%s,sha256=%s,%d" % (name, digest, len(data)))

    def finish(self, record: str) -> None:
        self._record.append("%s,," % record)
        self._zip.writestr(zipfile.ZipInfo(record, ZIP_TIME), "".join(line + "\n" for line in self._record))
        self._zip.close()


def _bundled(config_settings: Optional[Dict[str, str]], version: str, work: Path) -> Tuple[Optional[Path], str]:
    """The stripped library to bundle (or None) and the wheel's platform tag."""
    settings = config_settings or {}
    if not settings.get("library"):
        return None, "any"
    given = Path(settings["library"])
    library = given.resolve()  # a link is followed: the file itself is bundled
    data = library.read_bytes()
    if data[:4] == b"\x7fELF":
        name = "liblanewire.so.%s" % version.split(".")[0]
        soname = elf_needs(data)["soname"]
        if soname != name:
            raise ValueError("lanewire: %s is %s, not %s, the library of version %s" % (given, soname, name, version))
        tag = linux_tag(data)
    else:
        name = given.name
        tag = windows_tag(data, name)
    stripped = work / name
    _strip(library, stripped, settings.get("strip"))
    if data[:4] == b"\x7fELF" and not elf_needs(stripped.read_bytes())["stripped"]:
        raise ValueError("lanewire: %s left symbols in %s" % (settings.get("strip", "strip"), name))
    return stripped, tag


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, str]] = None,
                metadata_directory: Optional[str] = None) -> str:
    version = project_version()
    with tempfile.TemporaryDirectory() as work:
        library, platform = _bundled(config_settings, version, Path(work))
        file_name = "%s-%s-py3-none-%s.whl" % (NAME, version, platform)
        wheel = _Wheel(Path(wheel_directory) / file_name)
        for module in _package_files():
            wheel.add("lanewire/" + module.name, module.read_bytes())
        wheel.add("lanewire/_built_version.py", _version_file(version).encode())
        if library is not None:
            wheel.add("lanewire/" + library.name, library.read_bytes(), executable=True)
        _finish(wheel, version, platform, purelib=library is None)
    return file_name


def _finish(wheel: _Wheel, version: str, platform: str, purelib: bool) -> None:
    info = "%s-%s.dist-info/" % (NAME, version)
    wheel.add(info + "METADATA", _metadata(version).encode())
    wheel.add(info + "WHEEL", ("Wheel-Version: 1.0\nGenerator: lanewire wheel_backend\n"
                               "Root-Is-Purelib: %s\nTag: py3-none-%s\n"
                               % ("true" if purelib else "false", platform)).encode())
    wheel.add(info + "LICENSE", _license().read_bytes())
    wheel.finish(info + "RECORD")


# The editable install's finder: `import lanewire` loads this source folder's
# package, and nothing else of the folder (the backend, the tests) is importable.
_EDITABLE_FINDER = '''"""Written by lanewire's build backend for an editable install of {source}."""
import importlib.util
import sys

_PACKAGE = {package!r}


class _SourceFinder:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if name != "lanewire":
            return None
        return importlib.util.spec_from_file_location(
            name, _PACKAGE + "/__init__.py", submodule_search_locations=[_PACKAGE])


if not any(isinstance(finder, type) and finder.__name__ == "_SourceFinder" for finder in sys.meta_path):
    sys.meta_path.insert(0, _SourceFinder)
'''


def get_requires_for_build_editable(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


def build_editable(wheel_directory: str, config_settings: Optional[Dict[str, str]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """PEP 660: a wheel whose finder imports the package from this folder, so
    edits take effect without a reinstall. No library is bundled: it is found
    as from the source tree (LANEWIRE_LIBRARY, or the system's loader)."""
    version = project_version()
    file_name = "%s-%s-py3-none-any.whl" % (NAME, version)
    wheel = _Wheel(Path(wheel_directory) / file_name)
    finder = _EDITABLE_FINDER.format(source=SOURCE, package=str(PACKAGE))
    wheel.add("_lanewire_editable.py", finder.encode())
    wheel.add("_lanewire_editable.pth", b"import _lanewire_editable\n")
    _finish(wheel, version, "any", purelib=True)
    return file_name


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, str]] = None) -> str:
    version = project_version()
    root = "%s-%s/" % (NAME, version)
    members = [(root + "PKG-INFO", _metadata(version).encode()),
               (root + "LICENSE", _license().read_bytes()),
               (root + "lanewire/_built_version.py", _version_file(version).encode())]
    for path in [SOURCE / "pyproject.toml", SOURCE / "wheel_backend.py", SOURCE / "build_wheel.py", _readme()]:
        if path is not None:
            members.append((root + path.name, path.read_bytes()))
    members += [(root + "lanewire/" + path.name, path.read_bytes()) for path in _package_files()]
    file_name = "%s-%s.tar.gz" % (NAME, version)
    with tarfile.open(Path(sdist_directory) / file_name, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name, data in members:
            member = tarfile.TarInfo(name)
            member.size, member.mode, member.mtime = len(data), 0o644, 0
            archive.addfile(member, io.BytesIO(data))
    return file_name
