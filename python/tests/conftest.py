"""The binding against liblanewire.so on pty pairs: the test plays the device
on the master side. The binding is the installed one when there is one (as
python/test_installed.sh installs it, with its library bundled); else the
source tree's, with the library from $LANEWIRE_LIBRARY or the source tree's
Linux build (build/linux)."""
import importlib.util
import os
import re
import select
import struct
import sys
import termios
import tempfile
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
_found = importlib.util.find_spec("lanewire")
INSTALLED = _found is not None and (ROOT / "python") not in Path(_found.origin).resolve().parents
if not INSTALLED:
    sys.path.insert(0, str(ROOT / "python"))
    _major = re.search(r"project\(lanewire VERSION ([0-9]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    os.environ.setdefault("LANEWIRE_LIBRARY", str(ROOT / "build" / "linux" / "bin" / ("liblanewire.so." + _major)))
# A named mutex of this run's own, so no other process's pump stalls these tests.
os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="lanewire-pytest-")

import lanewire  # noqa: E402


def frame(channel, payload):
    return struct.pack("<III", 0, channel, len(payload)) + payload


class Device:
    """The device's end of a pty pair; the host end is the slave, by name. Its
    line is as a fresh tty's (software flow control on), so a port used for
    binary frames must switch it off, as the `port` fixture does."""

    def __init__(self):
        self.fd, self._keeper = os.openpty()
        self.host_name = os.ttyname(self._keeper)
        line = termios.tcgetattr(self._keeper)
        line[0] |= termios.IXON
        termios.tcsetattr(self._keeper, termios.TCSANOW, line)

    def send(self, data):
        os.write(self.fd, data)

    def receive(self, count, timeout=2.0):
        data = b""
        while len(data) < count and select.select([self.fd], [], [], timeout)[0]:
            data += os.read(self.fd, count - len(data))
        return data

    def close(self):
        os.close(self.fd)
        os.close(self._keeper)


@pytest.fixture
def device():
    end = Device()
    yield end
    end.close()


@pytest.fixture
def port(device):
    opened = lanewire.Port(device.host_name, xonxoff=False)
    yield opened
    opened.debug_mode = False
    if not opened.closed:
        for channel in (0, 1):
            opened.receive(channel)
        opened.close()


def pump_until(port, channel, size, timeout=5.0):
    """Pumps `channel` until it holds at least `size` bytes, or `timeout` passes."""
    deadline = time.monotonic() + timeout
    buffered = port.pump(channel)
    while buffered < size and time.monotonic() < deadline:
        time.sleep(0.001)
        buffered = port.pump(channel)
    return buffered


def wait_queued(port, count, timeout=2.0):
    """Waits until the system holds `count` bytes for the port (a pty hands
    written bytes over a moment later)."""
    deadline = time.monotonic() + timeout
    while port.in_waiting < count and time.monotonic() < deadline:
        time.sleep(0.001)


def later(seconds, action):
    """Runs `action` on a timer thread after `seconds`; the thread, to join."""
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


def header_of(length, channel=0):
    return struct.pack("<III", 0, channel, length)
