"""A pty pair for the Linux tools, and the tools run on it.

The host's end is a raw socat pty, as the monitor's port; the device's end a
second pty in a terminal's cooked defaults, as a fresh port is. Each pair has
its own XDG_RUNTIME_DIR, so the library's named mutex is the test's own.
These cases are the Linux programs' (--bench=pty); on the Wine bench they are
skipped.
"""
import os
import subprocess
import time
from pathlib import Path

import pytest

def linux_tools(pytestconfig, bin_dir) -> Path:
    """The bin directory of a Linux tree; the case is skipped on the Wine bench."""
    if pytestconfig.getoption("bench") != "pty":
        pytest.skip("a Linux pty case")
    return bin_dir


class PtyPair:
    def __init__(self, directory: Path, bin_dir: Path):
        self.directory = directory
        self.bin = bin_dir
        self.host = str(directory / "host")
        self.device = str(directory / "device")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(directory))
        self.socat = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.host}", f"pty,link={self.device}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(self.host) and os.path.exists(self.device):
                return
            time.sleep(0.02)
        self.close()
        raise RuntimeError("socat made no pty pair")

    def close(self):
        self.socat.kill()
        self.socat.wait()

    def run(self, tool: str, *arguments: str, timeout: float = 30, **options) -> subprocess.CompletedProcess:
        return subprocess.run([str(self.bin / f"lanewire-{tool}"), *arguments], env=self.env, capture_output=True,
                              timeout=timeout, **options)

    def start(self, tool: str, *arguments: str) -> subprocess.Popen:
        return subprocess.Popen([str(self.bin / f"lanewire-{tool}"), *arguments], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def start_device(self, *arguments: str) -> subprocess.Popen:
        """The simulator on the device's end, once it has the port open."""
        device = self.start("devsim", self.device, *arguments)
        first = device.stdout.readline()
        assert first.startswith(b"device on "), first + device.stderr.read()
        return device

    @staticmethod
    def stty(port: str) -> str:
        return subprocess.run(["stty", "-a", "-F", port], capture_output=True, text=True, check=True).stdout


@pytest.fixture
def pty_pair(pytestconfig, bin_dir, work):
    pair = PtyPair(work, linux_tools(pytestconfig, bin_dir))
    yield pair
    pair.close()
