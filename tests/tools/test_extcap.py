"""lanewire-extcap through tshark: the interfaces Wireshark lists, a live
capture decoded by the dissector, a refused line setting shown as the
capture's error, and the monitor gone once tshark has stopped the capture;
then Wireshark's other ways of ending a capture, called as Wireshark calls
the program: the FIFO closed (Linux), the control pipe closed, the batch
file's cmd.exe ended and the program itself ended outright (Windows), and
Ctrl-C by hand. Every stop the monitor survives leaves the host line as it
was found. The scene (extcap_bench.py) is a pty pair on Linux, the tools'
bench under Wine."""
import os
import pathlib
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
    """The host line's whole state as stty shows it, for a before and after
    (under Wine the pty under the host's COM port, where Wine's serial driver
    sets the line)."""
    return subprocess.run(["stty", "-a", "-F", scene.bench.host_tty], capture_output=True, text=True,
                          check=True).stdout


def windows_processes(scene, tool):
    """Under Wine, the Windows processes of this build's lanewire-TOOL.exe
    (not the launchers Popen started)."""
    exe = f"lanewire-{tool}.exe"
    ours = (str(scene.bench.bin).lower(), scene.path(scene.bench.bin).lower())
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            program = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if program.lower().startswith(ours) and program.lower().endswith(exe):
            found.append(int(entry.name))
    return found


def start_capture(scene, *options, fifo_end=os.O_RDONLY, **popen):
    """lanewire-extcap capturing the host line at 9600 baud (the line was
    left at another rate) into a FIFO of the case's work folder, as
    Wireshark runs it: the FIFO's reader end, the program, the device."""
    fifo = scene.work / "capture"
    os.mkfifo(fifo)
    reader = os.open(fifo, fifo_end | os.O_NONBLOCK)
    device = scene.start_device(DEVICE_SCRIPT + "delay 60s\n")
    extcap = subprocess.Popen(
        scene.program("extcap") + ["--capture", "--extcap-interface", scene.interface, "--fifo", scene.path(fifo),
                                   "--baud", "9600", *options],
        env=scene.env, cwd=scene.work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, **popen)
    return reader, device, extcap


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
    before = line_state(scene)
    device = scene.start_device(DEVICE_SCRIPT)
    started = time.monotonic()
    try:
        captured = scene.tshark("-i", scene.interface, *scene.preference("baud", "9600"),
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
    assert line_state(scene) == before


def test_refused_line_setting_is_the_captures_error(scene):
    captured = scene.tshark("-i", scene.interface, *scene.preference("baud", "12345"), "-c", "1",
                            "-a", "duration:30")
    assert "Error by extcap pipe: lanewire-monitor: cannot set " + scene.host in captured.stderr
    assert scene.bench.wording["refused_baud"] in captured.stderr
    assert await_no_monitor(scene) == []


def test_closing_the_control_pipe_stops_the_capture(scene):
    """Wireshark on Windows passes control pipes and closes them to stop: the
    monitor is asked, so it puts the line back, and its "stopping" is no
    error of the capture. FIFOs stand in for Wireshark's named pipes; each
    end is held open read-write here, so no open on either side waits for
    the other."""
    only_on(scene, True, "on Linux Wireshark stops a capture with SIGTERM (the cases above); control pipes are Windows's")
    before = line_state(scene)
    controls = {name: scene.work / name for name in ("control-in", "control-out")}
    ends = {}
    for name, path in controls.items():
        os.mkfifo(path)
        ends[name] = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    reader, device, extcap = start_capture(
        scene, "--extcap-control-in", scene.path(controls["control-in"]),
        "--extcap-control-out", scene.path(controls["control-out"]), fifo_end=os.O_RDWR)
    try:
        assert_capture_arrives(reader)
        os.close(ends.pop("control-in"))
        assert extcap.wait(timeout=15) == 0, extcap.stderr.read()
        assert extcap.stderr.read() == ""
        assert await_no_monitor(scene) == []
        assert line_state(scene) == before
    finally:
        extcap.kill()
        device.kill()
        device.wait()
        os.close(reader)
        for end in ends.values():
            os.close(end)


def test_closing_the_fifo_ends_the_capture(scene):
    """Wireshark closing its end of the FIFO ends the capture, also while the
    device sends nothing more."""
    only_on(scene, False, "Wireshark on Windows ends a capture through its control pipe or by ending the program "
                          "(the cases below), never by the FIFO alone")
    before = line_state(scene)
    reader, device, extcap = start_capture(scene)
    try:
        assert_capture_arrives(reader)
        os.close(reader)
        reader = None
        assert extcap.wait(timeout=10) == 0, extcap.stderr.read()
        assert extcap.stderr.read() == ""
        assert await_no_monitor(scene) == []
        assert line_state(scene) == before
    finally:
        extcap.kill()
        device.kill()
        device.wait()
        if reader is not None:
            os.close(reader)


@pytest.mark.parametrize("sent_to", ["every process of the capture", "lanewire-extcap alone"])
def test_ctrl_c_stops_the_capture_once_and_the_line_goes_back(scene, sent_to):
    """lanewire-extcap run by hand: Ctrl-C (on Linux the terminal's whole
    process group; under Wine, which makes Ctrl-C of SIGINT, both programs)
    or Ctrl-C to the extcap alone stops the monitor once, and the line is
    left as it was found."""
    before = line_state(scene)
    reader, device, extcap = start_capture(scene, fifo_end=os.O_RDWR, process_group=0)
    try:
        assert_capture_arrives(reader)
        if not scene.bench.wine:
            if sent_to == "lanewire-extcap alone":
                extcap.send_signal(signal.SIGINT)
            else:
                os.killpg(extcap.pid, signal.SIGINT)
        else:
            targets = windows_processes(scene, "extcap")
            if sent_to != "lanewire-extcap alone":
                targets += windows_processes(scene, "monitor")
            assert targets, "the capture's Windows processes were not found"
            for pid in targets:
                os.kill(pid, signal.SIGINT)
        assert extcap.wait(timeout=15) == 0, extcap.stderr.read()
        assert extcap.stderr.read() == ""
        assert await_no_monitor(scene) == []
        assert line_state(scene) == before
    finally:
        extcap.kill()
        device.kill()
        device.wait()
        os.close(reader)


@pytest.mark.parametrize("ended", ["the batch file's cmd.exe", "lanewire-extcap itself"])
def test_the_capture_ends_with_whoever_ran_it(scene, ended):
    """Wireshark may end the program outright, or, through a batch file, the
    batch file's cmd.exe rather than lanewire-extcap: the capture ends with
    it, and the monitor still puts the line back."""
    only_on(scene, True, "ending a program outright is Windows's way (Linux sends SIGTERM: the cases above)")
    before = line_state(scene)
    if ended == "lanewire-extcap itself":
        reader, device, extcap = start_capture(scene, fifo_end=os.O_RDWR)
        stderr = extcap.stderr
    else:
        fifo = scene.work / "capture"
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        device = scene.start_device(DEVICE_SCRIPT + "delay 60s\n")
        extcap = subprocess.Popen(
            [str(WINE_RUN), "cmd", "/c", scene.path(scene.program("extcap")[-1]), "--capture",
             "--extcap-interface", scene.interface, "--fifo", scene.path(fifo), "--baud", "9600"],
            env=scene.env, cwd=scene.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stderr = None
    try:
        assert_capture_arrives(reader)
        if ended == "lanewire-extcap itself":
            for pid in windows_processes(scene, "extcap"):
                os.kill(pid, signal.SIGKILL)  # as TerminateProcess would
        extcap.kill()
        extcap.wait()
        assert await_no_monitor(scene) == []
        assert line_state(scene) == before
    finally:
        extcap.kill()
        if stderr is not None:
            stderr.close()
        device.kill()
        device.wait()
        os.close(reader)
