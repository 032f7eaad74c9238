"""The Python binding beside pyserial on one pty pair: frames per second and
CPU per frame for a device that writes as fast as the pty takes it (16 B,
256 B and 4 KiB payloads, rounds interleaved, median and spread of the
per-round ratio), and the latency from a frame's last byte to its hand-over
on a line paced as at 115200 baud (a byte every 87 us), for the binding's
documented loops and for pyserial.

    python3 python/bench/peer_bench.py LIBRARY [--rounds N] [--frames-scale X]

The device is a process of its own, so it shares no interpreter lock with the
receiver; every receiver runs in this process, on a fresh pty pair each time,
with a private named-mutex directory. CPU is this process's (all threads).
"""
import argparse
import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Dict, List, Tuple

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

SIZES = [(16, 40000), (256, 20000), (4096, 4000)]
PACED_FRAMES = 200

# The device: writes `count` frames of `size` bytes alternating channels once
# told to go, as fast as the pty takes them, or paced (a byte every 87 us, 10
# ms between frames), then prints each frame's last-byte time (CLOCK_MONOTONIC).
DEVICE = r"""
import os, struct, sys, time
fd, size, count, paced = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "paced"
frames = [struct.pack("<III", 0, index % 2, size) + bytes([index % 251]) * size for index in range(count)]
sys.stdin.readline()
done = []
if not paced:
    stream = memoryview(b"".join(frames))
    while stream:
        stream = stream[os.write(fd, stream):]
else:
    for data in frames:
        due = time.monotonic()
        for at in range(len(data)):
            while time.monotonic() < due:
                pass
            os.write(fd, data[at:at + 1])
            due += 87e-6
        done.append(time.monotonic())
        time.sleep(0.01)
print(" ".join(repr(at) for at in done), flush=True)
"""


def expected(index: int, size: int) -> Tuple[int, bytes]:
    return index % 2, bytes([index % 251]) * size


class Device:
    def __init__(self, size: int, count: int, paced: bool = False) -> None:
        self.master, self.keeper = os.openpty()
        self.name = os.ttyname(self.keeper)
        self.process = subprocess.Popen([sys.executable, "-c", DEVICE, str(self.master), str(size), str(count),
                                         "paced" if paced else "fast"], pass_fds=[self.master],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def go(self) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def finish(self) -> List[float]:
        assert self.process.stdout is not None
        times = [float(at) for at in self.process.stdout.readline().split()]
        self.process.wait()
        os.close(self.master)
        os.close(self.keeper)
        return times


# --- receivers: each takes `count` frames and returns the time each was handed over

def lanewire_payloads(name: str, size: int, count: int, go: Callable[[], None]) -> List[float]:
    import lanewire
    handed = []
    with lanewire.Port(name, xonxoff=False) as port:
        go()
        for index in range(count):
            payload = port.receive_payload(timeout=10)
            handed.append(time.monotonic())
            assert payload == expected(index, size), (index, payload)
    return handed


def lanewire_channel_loop(name: str, size: int, count: int, go: Callable[[], None]) -> List[float]:
    """The per-channel loop of docs/python.md."""
    import lanewire
    handed: List[float] = []
    with lanewire.Port(name, xonxoff=False) as port:
        go()
        while len(handed) < count:
            for channel in (0, 1):
                payload = port.receive(channel, timeout=0.05)
                if payload:
                    handed.append(time.monotonic())
                    assert (channel, payload) == expected(len(handed) - 1, size)
    return handed


def pyserial(name: str, size: int, count: int, go: Callable[[], None]) -> List[float]:
    import serial  # type: ignore[import]
    handed = []
    with serial.Serial(name, timeout=10) as line:
        go()
        for index in range(count):
            _, channel, length = struct.unpack("<III", line.read(12))
            payload = line.read(length)
            handed.append(time.monotonic())
            assert (channel, payload) == expected(index, size)
    return handed


RECEIVERS: Dict[str, Callable[[str, int, int, Callable[[], None]], List[float]]] = {
    "lanewire receive_payload": lanewire_payloads,
    "pyserial read(12) + read(n)": pyserial,
}


def cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def throughput(receive: Callable[..., List[float]], size: int, count: int) -> Tuple[float, float]:
    """Frames per second and CPU seconds per frame for one run."""
    device = Device(size, count)
    started = [0.0, 0.0]

    def go() -> None:
        started[:] = [time.monotonic(), cpu()]
        device.go()

    handed = receive(device.name, size, count, go)
    used = cpu() - started[1]
    device.finish()
    return count / (handed[-1] - started[0]), used / count


def throughput_table(rounds: int, scale: float) -> None:
    print("frames per second (median of %d interleaved rounds), CPU per frame, and the binding's ratio to "
          "pyserial (min / median / max of the per-round ratios)" % rounds)
    print("%-8s %-30s %12s %12s %22s" % ("payload", "receiver", "frames/s", "CPU us/frame", "ratio fps | ratio CPU"))
    for size, frames in SIZES:
        count = max(100, int(frames * scale))
        results: Dict[str, List[Tuple[float, float]]] = {name: [] for name in RECEIVERS}
        for index in range(rounds):
            order = list(RECEIVERS.items())
            for name, receive in order if index % 2 == 0 else reversed(order):
                results[name].append(throughput(receive, size, count))
        names = list(RECEIVERS)
        fps_ratios = sorted(a[0] / b[0] for a, b in zip(results[names[0]], results[names[1]]))
        cpu_ratios = sorted(a[1] / b[1] for a, b in zip(results[names[0]], results[names[1]]))
        for name in names:
            fps = statistics.median(run[0] for run in results[name])
            per_frame = statistics.median(run[1] for run in results[name]) * 1e6
            ratio = ""
            if name == names[0]:
                ratio = "%.2f/%.2f/%.2f | %.2f/%.2f/%.2f" % (
                    fps_ratios[0], statistics.median(fps_ratios), fps_ratios[-1],
                    cpu_ratios[0], statistics.median(cpu_ratios), cpu_ratios[-1])
            print("%-8s %-30s %12.0f %12.2f   %s" % ("%d B" % size, name, fps, per_frame, ratio))


def latency_table() -> None:
    print()
    print("paced line (a byte every 87 us, 10 ms between frames, %d frames of 16 B alternating channels): "
          "last byte to hand-over" % PACED_FRAMES)
    print("%-36s %10s %10s %10s %14s" % ("receiver", "p50 us", "p99 us", "max us", "late > 1 ms"))
    receivers = [("lanewire receive_payload", lanewire_payloads),
                 ("lanewire receive(channel, 0.05) loop", lanewire_channel_loop),
                 ("pyserial read(12) + read(n)", pyserial)]
    for name, receive in receivers:
        device = Device(16, PACED_FRAMES, paced=True)
        handed = receive(device.name, 16, PACED_FRAMES, device.go)
        late = sorted(at - done for at, done in zip(handed, device.finish()))
        print("%-36s %10.0f %10.0f %10.0f %14d" % (name, late[len(late) // 2] * 1e6, late[int(len(late) * 0.99)] * 1e6,
                                                   late[-1] * 1e6, sum(1 for value in late if value > 0.001)))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames-scale", type=float, default=1.0)
    arguments = parser.parse_args()
    os.environ["LANEWIRE_LIBRARY"] = os.path.abspath(arguments.library)
    # A named mutex of this run's own: no other process's pump is measured.
    os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="lanewire-python-bench-")
    throughput_table(arguments.rounds, arguments.frames_scale)
    latency_table()


if __name__ == "__main__":
    main()
