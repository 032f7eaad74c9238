"""Line settings as the line has them afterwards: read from the pty under
the port, so a setting the tool reports taken but never made shows. A pty
keeps the rate, the stop bits and software flow control; it forces 8 data
bits and no parity whatever is set, so those are not read back. --no-reset
keeps the line as set after the tool ends, for it to be read."""
import os
import termios

import pytest


@pytest.mark.parametrize("options, speed, two_stop_bits, xon_xoff", [
    (["--baud", "9600", "--stop-bits", "2"], termios.B9600, True, False),
    # Flow given: the rest of the frame takes 8N1.
    (["--baud", "19200", "--flow", "xonxoff"], termios.B19200, False, True),
], ids=["9600-8N2", "19200-xonxoff"])
def test_line_settings_reach_the_line(tools, bench, options, speed, two_stop_bits, xon_xoff):
    # Opened before the monitor takes its end exclusively (TIOCEXCL), which an
    # ordinary user's later open would meet while socat holds the pty.
    line = os.open(bench.host_tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        monitor = tools.run("monitor", bench.host, "--quiet", "--seconds", "0.2", "--no-reset", *options)
        input_flags, _, control_flags, _, _, output_speed, _ = termios.tcgetattr(line)
    finally:
        os.close(line)
    assert monitor.status == 0, monitor.said()
    assert output_speed == speed
    assert bool(control_flags & termios.CSTOPB) == two_stop_bits
    assert input_flags & (termios.IXON | termios.IXOFF) == (termios.IXON | termios.IXOFF if xon_xoff else 0)
