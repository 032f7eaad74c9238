"""The scene of lanewire-extcap's tests: a null-modem pair, a device played
by lanewire-devsim on one end, and tshark with lanewire-extcap in the
personal extcap folder of a scratch HOME, capturing the other end.

Linux trees: the Linux programs on a socat pty pair made here, its host end
named in LANEWIRE_EXTCAP_PORTS (the system does not list a pty). Windows
trees (LANEWIRE_WINEPREFIX set: the tools' test bench, COM5:COM6): the .exe
programs under tools/wine-run, the extcap folder holding a shell wrapper that
runs lanewire-extcap.exe and gives it the FIFO's path as Wine sees it (Z:\\...).
"""
import os
import pathlib
import shutil
import signal
import subprocess
import time

SOURCE = pathlib.Path(os.environ.get("LANEWIRE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ["LANEWIRE_TOOLS_BIN"]).resolve()
DISSECTOR = SOURCE / "share/lanewire/lanewire.lua"
FIELDS = ["lanewire.direction", "lanewire.channel", "lanewire.length", "lanewire.payload"]

WINE_WRAPPER = """#!/bin/sh
# lanewire-extcap.exe under Wine, with the FIFO's path as Wine sees it.
for arg; do
  shift
  [ "$fifo_next" = yes ] && arg="Z:$(printf '%s' "$arg" | tr / '\\\\')"
  fifo_next=no
  [ "$arg" = --fifo ] && fifo_next=yes
  set -- "$@" "$arg"
done
LANEWIRE_WINEPREFIX='{prefix}' exec '{runner}' '{program}' "$@"
"""


class Scene:
    """One null-modem pair, a scratch HOME with the extcap installed, and the programs."""

    def __init__(self, work: pathlib.Path):
        self.work = work
        self.home = work / "home"
        self.extcap_folder = self.home / ".config/wireshark/extcap"
        self.extcap_folder.mkdir(parents=True)
        self.env = dict(os.environ, HOME=str(self.home), XDG_RUNTIME_DIR=str(work))
        self.prefix = os.environ.get("LANEWIRE_WINEPREFIX")
        self.socat = None
        if self.prefix:
            self.runner = [str(SOURCE / "tools/wine-run")]
            self.suffix = ".exe"
            self.host, self.device = "COM5", "COM6"
            wrapper = self.extcap_folder / "lanewire-extcap"
            wrapper.write_text(WINE_WRAPPER.format(prefix=self.prefix, runner=self.runner[0],
                                                   program=BIN / "lanewire-extcap.exe"))
            wrapper.chmod(0o755)
            self.await_free_ports()
        else:
            self.runner = []
            self.suffix = ""
            self.host, self.device = str(work / "host"), str(work / "device")
            self.socat = subprocess.Popen(
                ["socat", f"pty,raw,echo=0,link={self.host}", f"pty,raw,echo=0,link={self.device}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 5
            while not (os.path.exists(self.host) and os.path.exists(self.device)):
                assert time.monotonic() < deadline, "socat made no pty pair"
                time.sleep(0.05)
            # A symbolic link, as docs/extcap.md installs it.
            (self.extcap_folder / "lanewire-extcap").symlink_to(BIN / "lanewire-extcap")
            self.env["LANEWIRE_EXTCAP_PORTS"] = self.host
        self.interface = "lanewire-" + self.host

    def await_free_ports(self):
        """The bench's ports are shared by the cases, one after another: a
        program the case before ended can hold its port for a moment while
        Wine tears it down. Waits until both open, set back to 8N1 without
        flow control, with what was left unread dropped."""
        line = ["--baud", "115200", "--data-bits", "8", "--dtr", "on", "--rts", "on"]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            host = subprocess.run(self.program("lanewire-monitor") + [self.host, "--quiet", "--seconds", "0", "--flush",
                                                                      *line], env=self.env, capture_output=True)
            device = host.returncode == 0 and subprocess.run(
                self.program("lanewire-devsim") + [self.device, "--quiet", "--linger", "0", *line], env=self.env,
                capture_output=True)
            if device and device.returncode == 0:
                return
            time.sleep(0.1)
        raise AssertionError(f"{self.host} and {self.device} stayed busy")

    def program(self, name):
        return self.runner + [str(BIN / (name + self.suffix))]

    @staticmethod
    def wine_path(path):
        """A path as the Windows programs see it."""
        return "Z:" + str(path).replace("/", "\\")

    def preference(self, field, value):
        """tshark's -o for one of the interface's configuration fields."""
        key = "".join(c if c.isalnum() else "_" for c in self.interface.lower())
        return ["-o", f"extcap.{key}.{field}:{value}"]

    def tshark(self, *arguments, timeout=90):
        return subprocess.run(["tshark", *arguments], env=self.env, capture_output=True, text=True,
                              timeout=timeout, cwd=self.work)

    def start_device(self, script: str):
        """lanewire-devsim playing `script` on the device's end."""
        path = self.work / "device.lws"
        path.write_text(script)
        return subprocess.Popen(self.program("lanewire-devsim") + [self.device, "--script", str(path)],
                                env=self.env, cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)

    def monitors_left(self):
        """This build's monitors still running on the host's port."""
        ours = (str(BIN), "Z:" + str(BIN).replace("/", "\\"))
        left = []
        for entry in pathlib.Path("/proc").iterdir():
            try:
                words = [w.decode(errors="replace") for w in (entry / "cmdline").read_bytes().split(b"\0")]
            except OSError:
                continue
            program = next((w for w in words if "lanewire-monitor" in w), None)
            if program and program.startswith(ours) and self.host in words:
                left.append(" ".join(words))
        return left

    def close(self):
        if self.socat is not None:
            self.socat.send_signal(signal.SIGTERM)
            self.socat.wait()
        shutil.rmtree(self.work, ignore_errors=True)
