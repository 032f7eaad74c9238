"""--interactive, --break and --modem-lines on a real line: lines written into
the monitor's standard input through a pipe reach the device in order and
are shown, captured and logged as the host's writes; a pty (also under Wine)
has neither a break nor modem lines, which the monitor says and goes on.
With a terminal as standard input, the line being typed is kept below the
frames that arrive, and the terminal is put back afterwards."""
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time

import pytest

from toolbench import tshark_fields


def typed_monitor(tools, bench, *args):
    """The monitor with --interactive, its standard input a pipe, once it watches."""
    monitor = tools.start("monitor", bench.host, "--interactive", "--no-time", "--seconds", 20, *args,
                          stdin=subprocess.PIPE)
    monitor.await_line("^monitoring ")
    return monitor


def test_lines_through_a_pipe_reach_the_device_in_order_and_are_captured_and_logged(tools, bench, work):
    capture, log = work / "typed.pcapng", work / "typed.log"
    device = tools.start_device("--echo", 1, "--linger", "20s")
    monitor = typed_monitor(tools, bench, "--frames", 2, "--pcap", capture, "--log", log)
    monitor.type('"ping" 0d\n')
    # Each line is its own write: the echo of the first comes before the next is typed.
    monitor.await_line(r"\|ping\.\|")
    monitor.type("zz\n01 02\n")
    monitor.end_input()
    assert monitor.wait(30) == 0, monitor.said()
    device.signal(signal.SIGINT)
    tools.finish_device(device)
    shown = monitor.out.text
    # When the end of input is seen beside the last echo is the scheduler's: it is looked for on its own.
    # So is whether an echo is shown before or after its write's "sent" note: the pump's thread
    # may take it in before the typing thread notes the write.
    events = [line for line in shown.splitlines() if re.match(r"(sent |ch1 \d+ byte|lanewire-monitor: )", line)]
    refused = "lanewire-monitor: standard input line 2: 'zz' is not hex bytes or a quoted string"
    assert [line for line in events if line.startswith("sent ")] == ["sent 5 bytes", "sent 2 bytes"], monitor.said()
    assert [line for line in events if line.startswith("ch1 ")] == ["ch1 5 bytes", "ch1 2 bytes"], monitor.said()
    assert refused in events, monitor.said()
    # The typed lines in order, the first one's echo awaited before the rest were typed.
    assert events.index("sent 5 bytes") < events.index(refused) < events.index("sent 2 bytes"), monitor.said()
    assert events.index("ch1 5 bytes") < events.index(refused), monitor.said()
    assert shown.count("standard input ended; the session goes on to its limits\n") == 1, monitor.said()
    received = [line for line in device.out.text.splitlines() if line.startswith("<-")]
    assert received == ["<- 5 bytes", "<- 2 bytes"], device.said()
    fields = tshark_fields(work, capture, "lanewire.direction", "lanewire.channel", "lanewire.length")
    packets = fields.splitlines()
    assert sorted(packets[:2]) == ["0 1 5", "1 0 5"], fields
    assert sorted(packets[2:]) == ["0 1 2", "1 0 2"], fields
    logged = log.read_text()
    assert re.search(r"\d sent 5 bytes\n(.*\n)*.*\d sent 2 bytes\n", logged), logged


def test_a_port_without_a_break_or_modem_lines_says_so_and_the_session_goes_on(tools, bench):
    device = tools.start_device("--echo", 1, "--linger", "20s")
    monitor = typed_monitor(tools, bench, "--break", 100, "--modem-lines", "--frames", 1)
    monitor.type('break 50\n"x"\n')
    monitor.end_input()
    assert monitor.wait(30) == 0, monitor.said()
    device.signal(signal.SIGINT)
    tools.finish_device(device)
    shown = monitor.out.text
    port = re.escape(bench.host)
    # Once for --break after opening, once for the typed break.
    refusals = re.findall("^lanewire-monitor: no break sent on %s: .+$" % port, shown, re.MULTILINE)
    assert len(refusals) == 2, monitor.said()
    assert len(re.findall(r"^%s reports no modem lines \(CTS, DSR, RI, DCD\) to watch: .+$" % port, shown,
                          re.MULTILINE)) == 1, monitor.said()
    assert "ch1 1 byte" in shown, "the line after the break did not reach the device; " + monitor.said()


def read_terminal(master, output, pattern, timeout=10):
    """Reads the terminal's output into OUTPUT until PATTERN matches it; the match."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = re.search(pattern, output.decode("utf-8", "replace"), re.DOTALL)
        if found:
            return found
        if select.select([master], [], [], 0.1)[0]:
            try:
                output += os.read(master, 4096)
            except OSError:  # the terminal's last holder has gone
                break
    pytest.fail("no %r within %s s on the terminal, which showed:\n%r" % (pattern, timeout, output))


def test_on_a_terminal_arriving_frames_do_not_split_the_line_being_typed(tools, bench, pytestconfig):
    if pytestconfig.getoption("bench") != "pty":
        pytest.skip("a Linux pty case: the Windows console keeps its own line editing")
    device = tools.start_device("--echo", 1, "--linger", "20s")
    master, terminal = pty.openpty()
    monitor = subprocess.Popen(bench.command("monitor", [bench.host, "--interactive", "--no-time", "--seconds", "20",
                                                         "--frames", "2"]),
                               stdin=terminal, stdout=terminal, stderr=terminal, env=bench.env)
    os.close(terminal)
    output = bytearray()
    try:
        read_terminal(master, output, "monitoring ")
        # A line sent, and the next one begun before its echo comes back.
        os.write(master, b'"ping"\r01 0')
        shown = read_terminal(master, output, r"ch1 4 bytes\r\n[^\r]*\r\n01 0").string
        # The partial line is taken off before the frame and drawn again below it.
        assert "\r\x1b[Kch1 4 bytes\r\n" in shown, repr(shown)
        assert "01 0ch1" not in shown, repr(shown)
        # Backspace edits what is typed; Enter sends it.
        os.write(master, b"x\x7f2\r")
        read_terminal(master, output, r"sent 2 bytes")
        assert monitor.wait(30) == 0, bytes(output)
        mode = termios.tcgetattr(master)[3]
        assert mode & termios.ICANON and mode & termios.ECHO, "the terminal was left without its line mode"
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        os.close(master)
    device.signal(signal.SIGINT)
    tools.finish_device(device)
    received = [line for line in device.out.text.splitlines() if line.startswith("<-")]
    assert received == ["<- 4 bytes", "<- 2 bytes"], device.said()
