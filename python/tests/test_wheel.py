"""The wheels the binding's build backend makes: pure without a library, tagged
for the bundled library's platform with one, holding only what they should,
with the version of the CMakeLists.txt beside them."""
import base64
import hashlib
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

import lanewire
from conftest import INSTALLED, ROOT

README = "# lanewire\n\nThe long description, *as written*.\n"
HOMEPAGE = "https://lanewire.example.invalid/home"
MODULES = sorted("lanewire/" + path.name for path in (ROOT / "python" / "lanewire").glob("*.py"))


def bundled_library():
    if INSTALLED:
        return Path(lanewire.__file__).parent / lanewire.library_name()
    return Path(os.environ["LANEWIRE_LIBRARY"])


def source_copy(tmp_path, version):
    """The binding's source as a user has it (the package, its backend, the
    LICENSE and CMakeLists.txt above it), with a stale build beside it."""
    top = tmp_path / "tree"
    shutil.copytree(ROOT / "python", top / "python",
                    ignore=shutil.ignore_patterns("tests", "build", "__pycache__", "*.egg-info"))
    shutil.copyfile(ROOT / "LICENSE", top / "LICENSE")
    (top / "README.md").write_text(README)
    (top / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.25)\n"
                                        "project(lanewire VERSION %s HOMEPAGE_URL \"%s\" LANGUAGES C CXX)\n"
                                        % (version, HOMEPAGE))
    stale = top / "python" / "build" / "lib" / "lanewire"
    stale.mkdir(parents=True)
    for leftover in (stale / "liblanewire.so.1", top / "python" / "lanewire" / "liblanewire.so.1"):
        leftover.write_bytes(b"\x7fELF left over")
    return top / "python"


def build(source, out, **settings):
    script = ("import sys, wheel_backend; print(wheel_backend.build_wheel(sys.argv[1], %r))" % (settings,))
    return out / subprocess.run([sys.executable, "-B", "-c", script, str(out)], cwd=source, check=True,
                                capture_output=True, text=True).stdout.strip()


def check_record(wheel):
    names = wheel.namelist()
    record, = [name for name in names if name.endswith(".dist-info/RECORD")]
    rows = [line.split(",") for line in wheel.read(record).decode().splitlines()]
    assert sorted(row[0] for row in rows) == sorted(names)
    for name, digest, size in rows:
        if name != record:
            data = wheel.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, size) == ("sha256=" + expected, str(len(data)))


def check_metadata(metadata, version):
    fields, description = metadata.split("\n\n", 1)
    assert {"Version: " + version, "Home-page: " + HOMEPAGE, "Project-URL: Homepage, " + HOMEPAGE,
            "Description-Content-Type: text/markdown; charset=UTF-8"} <= set(fields.splitlines())
    assert description == README


def test_a_wheel_without_a_library_is_pure_and_follows_the_trees_version(tmp_path):
    source = source_copy(tmp_path, "4.2.7")
    path = build(source, tmp_path)
    assert path.name == "lanewire-4.2.7-py3-none-any.whl"
    with zipfile.ZipFile(path) as wheel:
        assert sorted(wheel.namelist()) == sorted(MODULES + [
            "lanewire/py.typed", "lanewire/_built_version.py",
            "lanewire-4.2.7.dist-info/METADATA", "lanewire-4.2.7.dist-info/WHEEL",
            "lanewire-4.2.7.dist-info/LICENSE", "lanewire-4.2.7.dist-info/RECORD"])
        check_record(wheel)
        assert "Root-Is-Purelib: true\nTag: py3-none-any\n" in wheel.read("lanewire-4.2.7.dist-info/WHEEL").decode()
        check_metadata(wheel.read("lanewire-4.2.7.dist-info/METADATA").decode(), "4.2.7")
        assert wheel.read("lanewire-4.2.7.dist-info/LICENSE") == (ROOT / "LICENSE").read_bytes()
        namespace = {}
        exec(wheel.read("lanewire/_built_version.py"), namespace)
        assert namespace["VERSION"] == "4.2.7"
    # Nothing was written into the source.
    assert not list(source.rglob("__pycache__")) and not list(source.rglob("_built_version.py"))


def test_an_sdist_builds_the_same_wheel_away_from_the_tree(tmp_path):
    source = source_copy(tmp_path, "4.2.7")
    script = "import sys, wheel_backend; print(wheel_backend.build_sdist(sys.argv[1]))"
    sdist = subprocess.run([sys.executable, "-B", "-c", script, str(tmp_path)], cwd=source, check=True,
                           capture_output=True, text=True).stdout.strip()
    assert sdist == "lanewire-4.2.7.tar.gz"
    with tarfile.open(tmp_path / sdist) as archive:
        archive.extractall(tmp_path / "unpacked")  # our own archive
    path = build(tmp_path / "unpacked" / "lanewire-4.2.7", tmp_path)
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        assert len(names) == len(set(names))
        assert "lanewire-4.2.7.dist-info/LICENSE" in names and not any(name.endswith((".so.1", ".so.4")) for name in names)
        check_metadata(wheel.read("lanewire-4.2.7.dist-info/METADATA").decode(), "4.2.7")
    assert path.name == "lanewire-4.2.7-py3-none-any.whl"


def test_build_wheel_replaces_its_platforms_wheel_and_keeps_the_others(tmp_path):
    out = tmp_path / "wheels"
    out.mkdir()
    kept = [out / "lanewire-1.0.0-py3-none-win_amd64.whl", out / "lanewire-1.0.0-py3-none-win32.whl"]
    for wheel in kept:
        wheel.write_bytes(b"another platform's wheel")
    printed = [subprocess.run([sys.executable, "-B", str(ROOT / "python" / "build_wheel.py"), str(bundled_library()),
                               str(out)], check=True, capture_output=True, text=True).stdout.strip()
               for _ in range(2)]
    assert printed[0] == printed[1]
    assert sorted(out.iterdir()) == sorted(kept + [Path(printed[0])])
    assert all(wheel.read_bytes() == b"another platform's wheel" for wheel in kept)


def test_pip_install_editable_imports_the_source_folders_package_and_nothing_else(tmp_path):
    source = source_copy(tmp_path, "4.2.7")
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    environment.pop("PYTHONPATH", None)
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(tmp_path / "venv")], check=True)
    python = str(tmp_path / "venv" / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--disable-pip-version-check",
                    "-e", str(source)], check=True, env=environment, capture_output=True)
    (source / "lanewire" / "edited.py").write_text("EDITED = True\n")
    script = ("import importlib.metadata as m, importlib.util, lanewire, lanewire.edited; "
              "print(lanewire.__file__, lanewire.__version__, importlib.util.find_spec('wheel_backend'))")
    shown = subprocess.run([python, "-c", script], cwd=tmp_path, env=environment, check=True, capture_output=True,
                           text=True).stdout.split()
    assert shown == [str(source / "lanewire" / "__init__.py"), "4.2.7", "None"]
    assert not list(source.rglob("__pycache__"))


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed (tools/install-deps)")
@pytest.mark.parametrize("platform", ["linux", "win32"])
def test_the_package_is_clean_under_mypy_strict(platform, tmp_path):
    shown = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--platform", platform, "--cache-dir",
                            str(tmp_path), "-p", "lanewire"], cwd=ROOT / "python", capture_output=True, text=True)
    assert shown.returncode == 0, shown.stdout + shown.stderr


def test_a_library_of_another_major_version_is_refused(tmp_path):
    with pytest.raises(subprocess.CalledProcessError) as raised:
        build(source_copy(tmp_path, "4.2.7"), tmp_path, library=str(bundled_library()))
    assert "not liblanewire.so.4, the library of version 4.2.7" in raised.value.stderr


@pytest.mark.skipif(shutil.which("objdump") is None, reason="needs binutils' objdump")
def test_a_wheel_with_the_library_is_tagged_for_the_glibc_it_needs_and_stripped(tmp_path):
    library = bundled_library()
    path = build(ROOT / "python", tmp_path, library=str(library))
    glibc = max((tuple(map(int, found)) for found in re.findall(
        r"GLIBC_(\d+)\.(\d+)", subprocess.run(["objdump", "-T", str(library)], capture_output=True,
                                              text=True, check=True).stdout)))
    platform = "manylinux_%d_%d_x86_64" % glibc
    assert path.name == "lanewire-%s-py3-none-%s.whl" % (lanewire.__version__, platform)
    with zipfile.ZipFile(path) as wheel:
        check_record(wheel)
        info = "lanewire-%s.dist-info/" % lanewire.__version__
        assert "Root-Is-Purelib: false\nTag: py3-none-%s\n" % platform in wheel.read(info + "WHEEL").decode()
        inside = wheel.read("lanewire/" + lanewire.library_name())
    bundled = tmp_path / "bundled.so"
    bundled.write_bytes(inside)
    sections = subprocess.run(["objdump", "-h", str(bundled)], capture_output=True, text=True, check=True).stdout
    assert ".dynsym" in sections and ".symtab" not in sections and ".debug" not in sections
    exports = subprocess.run(["objdump", "-T", str(bundled)], capture_output=True, text=True, check=True).stdout
    assert "zqaVekLwGetReceiveSize" in exports


def _portable_executable(machine):
    return b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + struct.pack("<H", machine)


@pytest.mark.parametrize("machine, name, tag", [
    (0x8664, "lanewire64.dll", "win_amd64"),
    (0x14C, "lanewire32.dll", "win32"),
    (0x14C, "lanewire64.dll", None),  # a 32-bit DLL under the 64-bit name
    (0xAA64, "lanewire64.dll", None),
])
def test_a_dll_is_tagged_by_its_machine_and_must_match_its_name(machine, name, tag):
    sys.path.insert(0, str(ROOT / "python"))
    try:
        import wheel_backend
    finally:
        sys.path.remove(str(ROOT / "python"))
    if tag is None:
        with pytest.raises(ValueError, match="not what its name says"):
            wheel_backend.windows_tag(_portable_executable(machine), name)
    else:
        assert wheel_backend.windows_tag(_portable_executable(machine), name) == tag
