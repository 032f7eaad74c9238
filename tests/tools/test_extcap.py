"""lanewire-extcap through tshark: the interfaces Wireshark lists, a live
capture decoded by the dissector, a refused line setting shown as the
capture's error, and the monitor gone once tshark has stopped the capture;
then Wireshark's other ways of ending a capture, called as Wireshark calls
the program: the FIFO closed (Linux), the control pipe closed and the batch
file's cmd.exe ended (Windows). The scene (extcap_bench.py) is a pty pair on
Linux, the tools' bench under Wine."""
import os
import re
import signal
import subprocess
import time

import pytest

from extcap_bench import ExtcapScene
from toolbench import DISSECTOR, WINE_RUN

FIELDS = ["lanewire.direction", "lanewire.channel", "lanewire.length", "lanewire.payload"]

# A pause, then both channels, text and binary, and a frame written in two
# parts. What the device sends before the monitor has opened its end waits in
# the line (the line fixture starts it empty), so no capture uses --flush,
# which would race the device.
DEVICE_SCRIPT = """delay 1500
0 "temperature=21.5"
1 00 ff 7f 80 0d 0a
0 "state=idle" split=16 gap=100ms
1 "{braces}, \\"quotes\\" and a tab\\t"
"""
PAYLOADS = [(0, b"temperature=21.5"), (1, bytes.fromhex("00ff7f800d0a")), (0, b"state=idle"),
            (1, b'{braces}, "quotes" and a tab\t')]
# direction (0: device to host), channel, length, payload, as the dissector decodes them
EXPECTED = [("0", str(channel), str(len(payload)), payload.hex()) for channel, payload in PAYLOADS]


@pytest.fixture
def scene(bench):
    return ExtcapScene(bench)


def only_on(scene, wine, reason):
    if scene.bench.wine != wine:
        pytest.skip(reason)


def assert_capture_arrives(fifo, seconds=30):
    """Reads the capture from a non-blocking FIFO end until the last payload is in it."""
    captured = b""
    deadline = time.monotonic() + seconds
    while PAYLOADS[-1][1] not in captured and time.monotonic() < deadline:
        try:
            captured += os.read(fifo, 65536)
        except BlockingIOError:
            time.sleep(0.05)
    assert PAYLOADS[-1][1] in captured, "the capture did not arrive"


def line_state(scene):
    """The host line's whole state as stty shows it (Linux), for a before and after."""
    return subprocess.run(["stty", "-a", "-F", scene.bench.host_tty], capture_output=True, text=True,
                          check=True).stdout


def await_no_monitor(scene, seconds=10):
    deadline = time.monotonic() + seconds
    while scene.monitors_left() and time.monotonic() < deadline:
        time.sleep(0.1)
    return scene.monitors_left()


def test_lists_one_interface_per_port_of_the_monitors_list(scene):
    listed = scene.tshark("-D")
    assert listed.returncode == 0, listed.stderr
    interfaces = set(re.findall(r"^\d+\. (lanewire-\S+) ", listed.stdout, re.M))
    monitor = subprocess.run(scene.program("monitor") + ["--list"], env=scene.env,
                             capture_output=True, text=True, timeout=60)
    assert monitor.returncode == 0, monitor.stderr
    ports = {line.split()[0] for line in monitor.stdout.replace("\r", "").splitlines() if line.strip()}
    extra = {scene.host} if "LANEWIRE_EXTCAP_PORTS" in scene.env else set()
    assert interfaces == {"lanewire-" + port for port in ports | extra}
    assert scene.interface in interfaces


def test_capture_shows_what_the_device_sent(scene):
    before = None if scene.bench.wine else line_state(scene)
    device = scene.start_device(DEVICE_SCRIPT)
    started = time.monotonic()
    try:
        captured = scene.tshark("-i", scene.interface, *scene.preference("baud", "115200"),
                                "-X", f"lua_script:{DISSECTOR}",
                                "-c", str(len(EXPECTED)), "-a", "duration:60", "-T", "fields",
                                *[word for field in FIELDS for word in ("-e", field)])
        took = time.monotonic() - started
        played = device.communicate(timeout=60)[0]
    finally:
        device.kill()
    assert device.returncode == 0, played
    assert captured.returncode == 0, captured.stderr
    assert "Error by extcap pipe" not in captured.stderr
    packets = [tuple(line.split("\t")) for line in captured.stdout.splitlines()]
    assert packets == EXPECTED
    # tshark's stop ended the capture at once (tshark waits 30 s for an extcap
    # program that ignores it, then kills it), and the monitor with it.
    assert took < 20, f"the capture took {took:.1f} s to stop"
    assert await_no_monitor(scene) == []
    # tshark both closes the FIFO and sends SIGTERM: the monitor was asked
    # to stop once, so it put the line back (a second stop quits at once).
    if before is not None:
        assert line_state(scene) == before


def test_refused_line_setting_is_the_captures_error(scene):
    captured = scene.tshark("-i", scene.interface, *scene.preference("baud", "12345"), "-c", "1",
                            "-a", "duration:30")
    assert "Error by extcap pipe: lanewire-monitor: cannot set " + scene.host in captured.stderr
    assert scene.bench.wording["refused_baud"] in captured.stderr
    assert await_no_monitor(scene) == []


def test_closing_the_control_pipe_stops_the_capture(scene):
    """Wireshark on Windows passes control pipes and closes them to stop.
    FIFOs stand in for its named pipes; each end is held open read-write here,
    so no open on either side waits for the other."""
    only_on(scene, True, "on Linux Wireshark stops a capture with SIGTERM (the cases above); control pipes are Windows's")
    pipes = {name: scene.work / name for name in ("capture", "control-in", "control-out")}
    ends = {}
    for name, path in pipes.items():
        os.mkfifo(path)
        ends[name] = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    seen = {name: scene.path(path) for name, path in pipes.items()}
    device = scene.start_device(DEVICE_SCRIPT)
    extcap = subprocess.Popen(
        scene.program("extcap") + [
            "--capture", "--extcap-interface", scene.interface, "--fifo", seen["capture"],
            "--extcap-control-in", seen["control-in"], "--extcap-control-out", seen["control-out"]],
        env=scene.env, cwd=scene.work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        assert_capture_arrives(ends["capture"])
        os.close(ends.pop("control-in"))
        assert extcap.wait(timeout=10) == 0, extcap.stderr.read()
        assert await_no_monitor(scene) == []
    finally:
        extcap.kill()
        device.kill()
        device.wait()
        for end in ends.values():
            os.close(end)


def test_closing_the_fifo_ends_the_capture(scene):
    """Wireshark closing its end of the FIFO ends the capture, also while the
    device sends nothing more."""
    only_on(scene, False, "Wireshark on Windows ends a capture through its control pipe or by ending the program "
                          "(the cases below), never by the FIFO alone")
    fifo = scene.work / "capture"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    device = scene.start_device(DEVICE_SCRIPT + "delay 60s\n")
    extcap = subprocess.Popen(
        scene.program("extcap") + ["--capture", "--extcap-interface", scene.interface, "--fifo", scene.path(fifo)],
        env=scene.env, cwd=scene.work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        assert_capture_arrives(reader)
        os.close(reader)
        reader = None
        assert extcap.wait(timeout=10) == 0, extcap.stderr.read()
        assert extcap.stderr.read() == ""
        assert await_no_monitor(scene) == []
    finally:
        extcap.kill()
        device.kill()
        device.wait()
        if reader is not None:
            os.close(reader)


@pytest.mark.parametrize("sent_to", ["the terminal's process group", "lanewire-extcap alone"])
def test_ctrl_c_stops_the_capture_once_and_the_line_goes_back(scene, sent_to):
    """lanewire-extcap run by hand on a terminal: Ctrl-C (the terminal's
    whole process group) or a SIGINT to it alone stops the monitor once, and
    the line is left as it was found."""
    only_on(scene, False, "a POSIX signal case; stty reads the Linux line")
    fifo = scene.work / "capture"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    before = line_state(scene)
    device = scene.start_device(DEVICE_SCRIPT + "delay 60s\n")
    extcap = subprocess.Popen(
        scene.program("extcap") + ["--capture", "--extcap-interface", scene.interface, "--fifo", scene.path(fifo),
                                   "--baud", "9600"],
        env=scene.env, cwd=scene.work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        process_group=0)
    try:
        assert_capture_arrives(reader)
        if sent_to == "lanewire-extcap alone":
            extcap.send_signal(signal.SIGINT)
        else:
            os.killpg(extcap.pid, signal.SIGINT)
        assert extcap.wait(timeout=10) == 0, extcap.stderr.read()
        assert extcap.stderr.read() == ""
        assert await_no_monitor(scene) == []
        assert line_state(scene) == before
    finally:
        extcap.kill()
        device.kill()
        device.wait()
        os.close(reader)


def test_ending_the_batch_files_cmd_ends_the_capture(scene):
    """Through a batch file, Wireshark may end the batch file's cmd.exe
    rather than lanewire-extcap: the capture ends with it."""
    only_on(scene, True, "a batch file in the extcap folder is Windows's way of linking the program")
    fifo = scene.work / "capture"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    device = scene.start_device(DEVICE_SCRIPT + "delay 60s\n")
    command = [str(WINE_RUN), "cmd", "/c", scene.path(scene.program("extcap")[-1]), "--capture",
               "--extcap-interface", scene.interface, "--fifo", scene.path(fifo)]
    cmd = subprocess.Popen(command, env=scene.env, cwd=scene.work, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        assert_capture_arrives(reader)
        cmd.kill()  # as TerminateProcess would
        cmd.wait()
        assert await_no_monitor(scene) == []
    finally:
        cmd.kill()
        device.kill()
        device.wait()
        os.close(reader)
