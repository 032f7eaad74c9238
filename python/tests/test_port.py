import errno
import importlib.metadata
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import lanewire
from conftest import INSTALLED, ROOT, frame, pump_until

EVERY_BYTE = bytes(range(256))
DECLARED = re.search(r"project\(lanewire VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


@pytest.mark.parametrize("platform, bits, name", [
    ("win32", 64, "lanewire64.dll"),
    ("win32", 32, "lanewire32.dll"),
    ("linux", 64, "liblanewire.so." + DECLARED.split(".")[0]),
])
def test_library_name_follows_platform_bitness_and_major_version(platform, bits, name):
    assert lanewire.library_name(platform, bits) == name


def test_version_is_the_projects():
    declared = DECLARED
    assert lanewire.__version__ == declared
    if INSTALLED:
        assert importlib.metadata.version("lanewire") == declared


@pytest.mark.skipif(not INSTALLED, reason="the source tree's binding bundles no library")
def test_installed_binding_loads_its_bundled_library_with_no_environment(tmp_path):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("LANEWIRE_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    script = "import lanewire; library = lanewire.load(); print(library.path, library.set_debug_mode(0, 7))"
    shown = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=environment,
                           capture_output=True, text=True, check=True).stdout.split()
    assert shown == [str(Path(lanewire.__file__).parent / lanewire.library_name()), "7"]


def test_load_without_a_path_finds_the_library_through_the_system_loader(tmp_path):
    # The source tree's package, which has no library beside it.
    library_dir = Path(lanewire.load().path).parent
    environment = {key: value for key, value in os.environ.items() if key != "LANEWIRE_LIBRARY"}
    environment.update(LD_LIBRARY_PATH=str(library_dir), PYTHONPATH=str(ROOT / "python"))
    script = "import lanewire; library = lanewire.load(); print(library.path, library.set_debug_mode(0, 7))"
    shown = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=environment,
                           capture_output=True, text=True, check=True).stdout.split()
    assert shown == [lanewire.library_name(), "7"]


def test_load_of_a_missing_library_raises_os_error(tmp_path):
    with pytest.raises(OSError, match="cannot load"):
        lanewire.load(tmp_path / "liblanewire.so")


def test_write_reaches_the_device_unchanged(port, device):
    assert port.write(EVERY_BYTE) == 256
    assert port.write(bytearray(b"and more")) == 8
    assert port.write(memoryview(b"")) == 0
    assert device.receive(264) == EVERY_BYTE + b"and more"


def test_frames_are_sorted_into_their_channels(port, device):
    frames = [(0, b"alpha"), (1, EVERY_BYTE), (7, b"beta"), (0, b"")]
    device.send(b"".join(frame(channel, payload) for channel, payload in frames))
    assert pump_until(port, 0, 9) == 9
    assert pump_until(port, 1, 256) == 256
    assert port.receive(1) == EVERY_BYTE
    assert port.receive(0) == b"alphabeta"
    assert port.receive(0) == b""


def test_read_takes_exactly_what_was_asked_or_nothing(port, device):
    device.send(frame(0, b"abcdef"))
    assert pump_until(port, 0, 6) == 6
    assert port.read(0, 2) == b"ab"
    assert port.read(0, 0) == b""
    with pytest.raises(lanewire.NotBufferedError):
        port.read(0, 5)
    assert port.read(0, 4) == b"cdef"


def test_buffers_outlive_the_port(device):
    with lanewire.Port(device.host_name) as port:
        device.send(frame(1, b"kept"))
        assert pump_until(port, 1, 4) == 4
    assert port.closed
    assert port.read(1, 4) == b"kept"


@pytest.mark.parametrize("name, error, code", [
    ("/dev/lanewire-no-such-port", FileNotFoundError, errno.ENOENT),
    ("/", IsADirectoryError, errno.EISDIR),
])
def test_failed_open_raises_the_systems_error(name, error, code):
    with pytest.raises(error) as raised:
        lanewire.Port(name)
    assert raised.value.errno == code
    assert raised.value.filename == name


def test_a_port_of_a_shared_handle_never_writes_after_its_close(port, device, tmp_path):
    other = lanewire.Port(device.host_name)
    handle = port.handle
    assert other.handle == handle
    port.close()
    assert not other.closed
    assert other.write(b"still") == 5  # the handle stays open for the other port
    assert device.receive(5) == b"still"
    other.close()
    # The descriptor is free now: a file takes its number, and neither port reaches it.
    victim = os.open(tmp_path / "victim.txt", os.O_WRONLY | os.O_CREAT)
    if victim != handle:
        os.dup2(victim, handle)
        os.close(victim)
    try:
        for closed in (port, other):
            assert closed.closed
            for call in (lambda: closed.write(b"x"), lambda: closed.pump(0), lambda: closed.receive(0, 0.01)):
                with pytest.raises(ValueError, match="closed"):
                    call()
    finally:
        os.close(handle)
    assert (tmp_path / "victim.txt").read_bytes() == b""


def test_the_library_handle_closes_with_the_last_port_of_its_name(device):
    ports = [lanewire.Port(device.host_name) for _ in range(3)]
    handle = ports[0].handle
    for port in ports[:2]:
        port.close()
        os.fstat(handle)  # still open
    ports[2].close()
    with pytest.raises(OSError) as raised:
        os.fstat(handle)
    assert raised.value.errno == errno.EBADF


@pytest.mark.parametrize("call, error", [
    (lambda port: port.pump(2), ValueError),
    (lambda port: port.read(-1, 1), ValueError),
    (lambda port: port.read(0, -1), ValueError),
    (lambda port: port.read(0, 1 << 32), ValueError),
    (lambda port: port.write("text"), TypeError),
    (lambda port: port.open("/dev/null"), ValueError),
    (lambda port: lanewire.Port("bad\0name"), ValueError),
])
def test_bad_arguments_are_refused_before_the_library_sees_them(port, call, error):
    with pytest.raises(error):
        call(port)


def test_a_closed_port_refuses_io_and_closes_once(port):
    port.close()
    for call in (lambda: port.write(b"x"), lambda: port.pump(0)):
        with pytest.raises(ValueError, match="closed"):
            call()
    port.close()
    assert port.handle is None


def test_debug_mode_keeps_the_port_open_for_channel_0_closes(port, device):
    port.debug_mode = True
    assert port.debug_mode is True
    port.close()
    assert not port.closed
    port.write(b"still open")
    assert device.receive(10) == b"still open"
    port.close(channel=1)
    assert port.closed
    assert port.debug_mode is False


def test_only_the_low_byte_of_debug_mode_counts(port):
    port.debug_mode = 256
    assert port.debug_mode is False
    port.close()
    assert port.closed


def test_system_failures_raise_os_error_with_errno(port):
    os.close(port.handle)  # the descriptor goes behind the library's back
    for call in (lambda: port.write(b"x"), port.close):
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == errno.EBADF
    assert port.closed


def test_one_library_loaded_through_two_paths_shares_its_ports(device, tmp_path):
    # The system loads one file once; its handle table is one, and so is the binding's count.
    first = lanewire.load()
    link = tmp_path / "link-to-the-library"
    link.symlink_to(first.path)
    second = lanewire.load(link)
    assert second is not first
    ports = [lanewire.Port(device.host_name, library=library) for library in (first, second)]
    assert ports[0].handle == ports[1].handle
    ports[0].close()
    assert ports[1].write(b"on") == 2
    assert device.receive(2) == b"on"
    ports[1].close()
