"""Sessions between the simulator and the monitor: what each shows."""
import re
import signal
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def expected(name, bench):
    """An expected output of this folder, which names the Wine bench's ports, with the bench's own."""
    text = (HERE / name).read_text()
    return text.replace("COM5", bench.host).replace("COM6", bench.device)


def test_known_session_shows_exactly_on_both_ends(tools, bench):
    device = tools.start_device("--script", HERE / "session.lws")
    monitor = tools.run("monitor", bench.host, "--no-time", "--send", '"hello" 0a', "--frames", 7, "--seconds", 20,
                        merge=True)
    tools.finish_device(device)
    assert monitor.status == 0, monitor.said()
    banner, shown = monitor.out.text.split("\n", 1)
    assert re.fullmatch("monitoring %s through .*%s" % (re.escape(bench.host), bench.library_pattern), banner), banner
    assert shown == expected("session.expected", bench)
    # The device's rates vary: its summary's parenthesis is left out.
    device_shown = re.sub(r" \(.*\);", " (RATES);", device.out.text)
    assert device_shown == expected("session.device.expected", bench)


def test_generated_load_arrives_whole_and_quiet_shows_only_totals(tools, bench):
    """Payloads up to above the driver's queue size on both channels: every
    frame arrives, and the monitor's totals match what the device sent."""
    device = tools.start_device("--load", 40, "--size", "1-6000", "--mix", "3:1", "--rate", 100, "--seed", 7)
    monitor = tools.run("monitor", bench.host, "--quiet", "--no-time", "--frames", 40, "--seconds", 30, merge=True)
    tools.finish_device(device)
    shown = monitor.out.text
    assert monitor.status == 0, monitor.said()
    sent = re.search(r"^sent 40 frames, (\d+) bytes", device.out.text, re.MULTILINE)
    assert sent, device.said()
    payload_bytes = int(sent.group(1)) - 40 * 12
    ch0 = re.search(r"^ch0 total: 30 frames, (\d+) bytes$", shown, re.MULTILINE)
    ch1 = re.search(r"^ch1 total: 10 frames, (\d+) bytes$", shown, re.MULTILINE)
    assert ch0 and ch1 and int(ch0.group(1)) + int(ch1.group(1)) == payload_bytes, \
        "the totals do not add up to the %d payload bytes sent; %s" % (payload_bytes, monitor.said())
    # --quiet shows no payload (a stall note may still come on a loaded machine: it is not counted).
    assert not re.search(r"^(ch[01] \d+ bytes|  [0-9a-f]{4}  )", shown, re.MULTILINE), \
        "quiet mode showed payloads; " + monitor.said()


def test_echo_is_shown_after_what_it_answers(tools, bench):
    device = tools.start_device("--echo", 1, "--linger", "20s")
    monitor = tools.run("monitor", bench.host, "--no-time", "--send", '"ping"', "--frames", 1, "--seconds", 20,
                        merge=True)
    device.signal(signal.SIGINT)
    tools.finish_device(device)
    assert monitor.status == 0, monitor.said()
    assert "|ping|" in monitor.out.text, "no echo reached the monitor; " + monitor.said()
    assert device.out.text.split("\n")[1:4] == [
        "<- 4 bytes",
        "  0000  70 69 6e 67                                       |ping|",
        "-> ch1 4 bytes (echo)",
    ], device.said()


def test_a_long_write_to_an_echoing_device_completes(tools, bench, work):
    """100,000 bytes to a device that echoes them: the monitor writes in
    pieces its driver takes at once and reads the echo between them (a
    synchronous write on Windows holds the port, and a whole-block write to
    a device waiting for the host to read never ended)."""
    data = work / "long.bin"
    data.write_bytes(bytes(range(256)) * 390 + bytes(160))
    device = tools.start_device("--echo", 1, "--linger", "30s")
    monitor = tools.run("monitor", bench.host, "--quiet", "--send-file", bench.file_port(data), "--seconds", 8,
                        timeout=60, merge=True)
    device.signal(signal.SIGINT)
    assert monitor.status == 0, monitor.said()
    shown = monitor.out.text.replace("\r", "")
    assert re.search(r"^ch1 total: \d+ frames?, 100000 bytes", shown, re.MULTILINE), monitor.said()


def test_raw_format_writes_only_the_payload_untranslated(tools, bench, work):
    """--format raw: the payload's bytes alone on standard output (no CR
    before LF on Windows), everything else on standard error."""
    script = work / "raw.lws"
    script.write_text('receive 1 timeout=60s\n0 "one\\ntwo\\r\\n" 00 ff\n')
    device = tools.start_device("--script", script)
    monitor = tools.run("monitor", bench.host, "--format", "raw", "--send", "00", "--frames", 1, "--seconds", 20)
    tools.finish_device(device)
    assert monitor.status == 0, monitor.said()
    assert monitor.out.raw == b"one\ntwo\r\n\x00\xff"
    assert re.search("^stopped: frame limit reached$", monitor.err.text, re.MULTILINE), monitor.said()


def test_flush_drops_what_an_earlier_run_left(tools, bench, work):
    """Part of a frame left on the port: --flush discards it, so the stream is
    aligned on the first frame sent after the start."""
    script = work / "stale.lws"
    script.write_text('0 "abcdef" truncate=7\nreceive 1 timeout=60s\n0 "fresh"\n')
    device = tools.start_device("--script", script)
    device.await_line("cut to 7 of its 18")
    # The cut frame's bytes are still on their way to the host's end, and
    # nothing says when they are there: give them a moment.
    time.sleep(0.3)
    monitor = tools.run("monitor", bench.host, "--flush", "--send", "00", "--no-time", "--frames", 1, "--seconds", 20,
                        merge=True)
    tools.finish_device(device)
    assert monitor.status == 0, monitor.said()
    assert "|fresh|" in monitor.out.text, "the fresh frame did not arrive whole; " + monitor.said()
