"""The scene of lanewire-extcap's cases, on the suite's line (conftest.py's
`bench`): tshark with lanewire-extcap in the personal extcap folder of a
scratch HOME, capturing the line's host end while lanewire-devsim plays the
device on the other.

On a pty pair (the Linux trees) the folder links the Linux program, and the
host end is named in LANEWIRE_EXTCAP_PORTS (the system does not list a pty).
On the Wine bench it holds a shell wrapper that runs lanewire-extcap.exe
through tools/wine-run and gives it the FIFO's path as Wine sees it (Z:\\...).
"""
import os
import pathlib
import subprocess

from toolbench import WINE_RUN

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


class ExtcapScene:
    """The line of `bench`, a scratch HOME with lanewire-extcap installed, and the programs."""

    def __init__(self, bench):
        self.bench = bench
        self.work = bench.work
        self.host, self.device = bench.host, bench.device
        self.home = self.work / "home"
        self.extcap_folder = self.home / ".config/wireshark/extcap"
        self.extcap_folder.mkdir(parents=True)
        self.env = dict(bench.env, HOME=str(self.home))
        installed = self.extcap_folder / "lanewire-extcap"
        if bench.wine:
            installed.write_text(WINE_WRAPPER.format(prefix=bench.env["LANEWIRE_WINEPREFIX"], runner=WINE_RUN,
                                                     program=bench.bin / "lanewire-extcap.exe"))
            installed.chmod(0o755)
        else:
            # A symbolic link, as docs/extcap.md installs it.
            installed.symlink_to(bench.bin / "lanewire-extcap")
            self.env["LANEWIRE_EXTCAP_PORTS"] = self.host
        self.interface = "lanewire-" + self.host

    def program(self, tool):
        return self.bench.command(tool, [])

    def path(self, path):
        """A file's path as the programs see it."""
        return self.bench.file_port(path)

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
        return subprocess.Popen(self.program("devsim") + [self.device, "--script", self.path(path)],
                                env=self.env, cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)

    def monitors_left(self):
        """This build's monitors still running on the host's port."""
        ours = (str(self.bench.bin), self.path(self.bench.bin))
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
