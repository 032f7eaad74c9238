"""How the tools stop on a real line: Ctrl-C, a pump call stuck inside the
library, a pulled cable, a write nobody reads."""
import re
import signal
import time

import pytest

from toolbench import tshark_fields


def write_script(work, name, text):
    path = work / name
    path.write_text(text)
    return path


def test_ctrl_c_closes_the_port_and_prints_the_totals(tools, bench):
    monitor = tools.start_monitor("--no-time", "--seconds", 600)
    device = tools.start_device("--load", 3, "--size", 4, "--mix", "1:2")
    tools.finish_device(device)
    monitor.await_line(r"^ch[01] 4 bytes$(?:[\s\S]*?^ch[01] 4 bytes$){2}")
    monitor.signal(signal.SIGINT)
    assert monitor.wait(10) == 0, monitor.said()
    assert monitor.out.text.split("\n")[-5:-1] == [
        "closed: " + bench.host,
        "stopped: interrupted",
        "ch0 total: 1 frame, 4 bytes",
        "ch1 total: 2 frames, 8 bytes",
    ], monitor.said()


@pytest.mark.parametrize("second", [False, True], ids=["once", "twice"])
def test_ctrl_c_inside_a_stuck_pump_call(tools, bench, work, second):
    """The first Ctrl-C ends the monitor promptly even while the library waits
    for a payload that never completes, saying that it stops; a second one,
    while it still gives that pump call a moment, ends it at once with 130,
    its recording and capture whole up to the last payload."""
    recording, capture = work / "recorded.lws", work / "capture.pcapng"
    monitor = tools.start_monitor("--seconds", 601, "--record", recording, "--pcap", capture)
    script = write_script(work, "cut.lws", '0 "whole"\n0 "abcdef" truncate=14\n')
    tools.finish_device(tools.start_device("--script", script))
    monitor.await_line("waiting 1.0 s inside the library")
    start = time.monotonic()
    monitor.signal(signal.SIGINT)
    monitor.await_line(r"stopping \(Ctrl-C again quits at once\)")
    if second:
        monitor.signal(bench.second_signal)
    status = monitor.wait(10)
    assert time.monotonic() - start < 5, "the monitor took 5 s or more to stop after Ctrl-C inside a pump call"
    if second:
        assert status == 130, monitor.said()
        assert "stopped:" not in monitor.out.text, monitor.said()
        # Flushed an event at a time: nothing was left in a buffer when the process ended.
        assert '\n0 "whole"\n' in recording.read_text().replace("\r\n", "\n")
        packets = tshark_fields(work, capture, "lanewire.direction", "lanewire.channel", "lanewire.payload")
        assert packets == "0 0 77686f6c65\n"
    else:
        assert status == 0, monitor.said()
        assert re.search("^stopped: interrupted$", monitor.out.text, re.MULTILINE), monitor.said()


def test_time_limit_holds_while_a_pump_call_waits(tools, work):
    """A header announcing about 4 GiB: the monitor keeps its --seconds while
    the library waits inside a pump call, and says what that call waits for."""
    start = time.monotonic()
    monitor = tools.start_monitor("--seconds", 3)
    tools.finish_device(tools.start_device("--script", write_script(work, "stuck.lws", '0 "abc" corrupt=8,9,10,11\n')))
    assert monitor.wait(15) == 0, monitor.said()
    # Its start under Wine aside, 3 s and a moment: the library alone would hold it 30 s.
    assert time.monotonic() - start < 10, "--seconds 3 took 10 s or more with a pump call waiting"
    shown = monitor.out.text
    assert "waiting 1.0 s inside the library for the rest of a frame" in shown, monitor.said()
    assert "left a pump call waiting inside the library" in shown, monitor.said()
    assert re.search("^stopped: time limit reached$", shown, re.MULTILINE), monitor.said()


def test_a_mutex_held_by_another_process_is_named(tools, bench, work):
    """One monitor's pump call waits for a frame that never completes, holding
    the library's named mutex; a second monitor, on another port, says that
    its own pump call waits for that mutex, held by another process."""
    other_host, other_device = bench.other_pair()
    holder = tools.start_monitor("--seconds", 12, port=other_host)
    stuck = write_script(work, "stuck.lws", '0 "abc" corrupt=8,9,10,11\n')
    other = tools.run("devsim", other_device, "--script", stuck, "--quiet")
    assert other.status == 0, other.said()
    holder.await_line("waiting 1.0 s inside the library for the rest of a frame")
    monitor = tools.run("monitor", bench.host, "--seconds", 3, merge=True)
    assert monitor.status == 0, monitor.said()
    assert "waiting 1.0 s for the library's named mutex: another process holds it" in monitor.out.text, \
        monitor.said()
    holder.signal(signal.SIGINT)
    assert holder.wait(10) == 0, holder.said()


def test_a_pulled_line_ends_the_monitor_with_1(tools, bench):
    monitor = tools.start_monitor("--seconds", 20)
    with bench.pulled():
        start = time.monotonic()
        status = monitor.wait(10)
    assert status == 1, monitor.said()
    assert time.monotonic() - start < 5, "the monitor took 5 s or more to see the line go"
    shown = monitor.out.text
    assert re.search("^lanewire-monitor: lost %s: %s" % (re.escape(bench.host), re.escape(bench.wording["line_gone"])),
                     shown, re.MULTILINE), monitor.said()
    assert re.search("^stopped: line lost", shown, re.MULTILINE), monitor.said()


def test_a_signal_ends_a_write_nobody_reads(tools, bench):
    """A device writing to a line nobody reads blocks; the first SIGINT (or
    SIGTERM) still ends it promptly, and it says what it had sent."""
    device = tools.start_device("--load", 3, "--size", 70000)
    assert device.still_running_after(1.5), "the device did not block on a line nobody reads; " + device.said()
    start = time.monotonic()
    device.signal(bench.second_signal)
    status = device.wait(10)
    bench.after_blocked_write()
    assert status == 0, device.said()
    assert time.monotonic() - start < 5, "the device took 5 s or more to stop inside a write"
    assert re.search(r"stopped inside a write: \d+ of its 70012 bytes went out", device.err.text), device.said()
    assert re.search(r"^sent \d+ frames?, \d+ bytes", device.out.text, re.MULTILINE), device.said()
