"""--interactive, --break and --modem-lines on a real line: lines written into
the monitor's standard input through a pipe reach the device in order and
are shown, captured and logged as the host's writes; a pty (also under Wine)
has neither a break nor modem lines, which the monitor says and goes on.
With a terminal (under Wine a console) as standard input, the line being
typed is kept below the frames that arrive, and the terminal is put back
afterwards."""
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time

import pyte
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


class Terminal:
    """A pty as the monitor's standard input, output and error: what was sent
    to it, and the screen that draws (under Wine the console's renderer
    writes its own sequences, so only the screen can be compared)."""

    def __init__(self):
        self.master, self.end = pty.openpty()
        self.raw = bytearray()
        self.screen = pyte.Screen(100, 40)
        self.stream = pyte.ByteStream(self.screen)

    def shown(self):
        """The screen's lines, trailing blanks and empty lines dropped."""
        return [line.rstrip() for line in self.screen.display if line.strip()]

    def await_shown(self, pattern, timeout=10):
        """Reads until PATTERN matches the screen's lines joined by newlines; the match."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = re.search(pattern, "\n".join(self.shown()), re.DOTALL)
            if found:
                return found
            if not self._take_output(0.1):
                break
        pytest.fail("no %r within %s s on the terminal, which showed:\n%s\n(sent %r)"
                    % (pattern, timeout, "\n".join(self.shown()), bytes(self.raw)))

    def await_keys_taken(self, timeout=10):
        """Waits until the terminal's own echo is off, so that no key is
        echoed twice. Under Wine the console takes the pty out of the kernel's
        line mode only at the program's first read of it, which a loaded
        machine can put after the program's first words."""
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.master)[3] & termios.ECHO:
            if time.monotonic() >= deadline:
                pytest.fail("the terminal still echoed after %s s; it showed:\n%s" % (timeout, "\n".join(self.shown())))
            self._take_output(0.01)

    def _take_output(self, wait):
        """Feeds the screen what the terminal was sent within WAIT seconds;
        False once the terminal's last holder has gone."""
        if select.select([self.master], [], [], wait)[0]:
            try:
                got = os.read(self.master, 4096)
            except OSError:
                return False
            self.raw += got
            self.stream.feed(got)
        return True


def test_on_a_terminal_arriving_frames_do_not_split_the_line_being_typed(tools, bench):
    device = tools.start_device("--echo", 1, "--linger", "20s")
    terminal = Terminal()
    monitor = subprocess.Popen(bench.command("monitor", [bench.host, "--interactive", "--no-time", "--seconds", "20",
                                                         "--frames", "2"]),
                               stdin=terminal.end, stdout=terminal.end, stderr=terminal.end, env=bench.env)
    os.close(terminal.end)
    try:
        terminal.await_shown("monitoring ")
        terminal.await_keys_taken()
        # A line sent, and the next one begun before its echo comes back.
        os.write(terminal.master, b'"ping"\r01 0')
        terminal.await_shown(r"ch1 4 bytes\n[^\n]*\|ping\|\n01 0$")
        # The partial line is taken off before the frame and drawn again below it.
        assert not any(line.startswith("01 0") and line != "01 0" for line in terminal.shown()), \
            (terminal.shown(), bytes(terminal.raw))
        if not bench.wine:
            assert b"\r\x1b[Kch1 4 bytes\r\n" in terminal.raw, bytes(terminal.raw)
        # Backspace edits what is typed; Enter sends it.
        os.write(terminal.master, b"x\x7f2\r")
        terminal.await_shown(r"\n01 02\nsent 2 bytes")
        assert monitor.wait(30) == 0, terminal.shown()
        if not bench.wine:  # under Wine the console, and its mode, end with the program
            mode = termios.tcgetattr(terminal.master)[3]
            assert mode & termios.ICANON and mode & termios.ECHO, "the terminal was left without its line mode"
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        os.close(terminal.master)
    device.signal(signal.SIGINT)
    tools.finish_device(device)
    received = [line for line in device.out.text.splitlines() if line.startswith("<-")]
    assert received == ["<- 4 bytes", "<- 2 bytes"], device.said()
