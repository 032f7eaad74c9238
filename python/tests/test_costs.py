"""What taking frames in costs in system calls, counted with strace: frames
already queued are taken in by runs of pumps, one thread hand-off a run, so
a stream of frames makes next to no futex call (a hand-off per pump made
about five per frame)."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import lanewire

FRAMES = 3000

# The device writes every frame up front (its writer thread blocks while the pty is full).
RECEIVER = r"""
import os, struct, sys, threading
import lanewire
master, keeper = os.openpty()
port = lanewire.Port(os.ttyname(keeper), xonxoff=False)
frames = int(sys.argv[1])
stream = b"".join(struct.pack("<III", 0, index % 2, 16) + bytes([index % 256]) * 16 for index in range(frames))
writer = threading.Thread(target=os.write, args=(master, stream))
got = 0
writer.start()
for channel, payload in port.payloads(timeout=5):
    assert (channel, payload) == (got % 2, bytes([got % 256]) * 16), (got, channel, payload)
    got += 1
    if got == frames:
        break
writer.join()
print("frames", got)
"""


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed (tools/install-deps)")
def test_a_stream_of_frames_makes_no_futex_call_per_frame(tmp_path):
    summary = tmp_path / "strace.txt"
    environment = dict(os.environ, PYTHONPATH=str(Path(lanewire.__file__).resolve().parents[1]))
    shown = subprocess.run(["strace", "-f", "-c", "-e", "trace=futex", "-o", str(summary),
                            sys.executable, "-B", "-c", RECEIVER, str(FRAMES)],
                           env=environment, capture_output=True, text=True, timeout=120)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.split() == ["frames", str(FRAMES)]
    found = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?futex$", summary.read_text(), re.M)
    futex_calls = int(found.group(1)) if found else 0
    # One hand-off per run of pumps, not per frame: a pump thread per frame made
    # 4.6 futex calls a frame; a loaded machine breaks the runs up more often.
    assert futex_calls < FRAMES / 5, summary.read_text()
