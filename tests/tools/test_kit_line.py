"""Line settings on a real line: what a pty refuses ends the tool with status
1 naming it, and each tool puts the line back as it found it unless
--no-reset."""
import re
import subprocess

import pytest

from kit_bench import pty_pair  # noqa: F401 (a fixture)


def speed(stty: str) -> int:
    return int(re.search(r"speed (\d+) baud", stty).group(1))


@pytest.mark.parametrize("tool", ["monitor", "devsim"])
@pytest.mark.parametrize("framing, kept, flags", [
    (["--data-bits", "7", "--parity", "even", "--stop-bits", "2"], "the port kept 8 data bits and no parity",
     ["cs8", "-parenb"]),
    (["--parity", "odd"], "the port kept no parity", ["-parenb"]),
])
def test_a_refused_field_is_named_and_the_line_put_back(pty_pair, tool, framing, kept, flags):
    port = pty_pair.host if tool == "monitor" else pty_pair.device
    before = speed(pty_pair.stty(port))
    result = pty_pair.run(tool, port, "--baud", "9600", *framing, "--seconds" if tool == "monitor" else "--linger",
                          "0.2", text=True)
    assert result.returncode == 1, result.stderr
    assert f"lanewire-{tool}: cannot set {port} to 9600 baud " in result.stderr
    assert result.stderr.rstrip().endswith(kept), result.stderr
    after = pty_pair.stty(port)
    assert set(flags) <= set(after.split()), after
    assert speed(after) == before


@pytest.mark.parametrize("tool", ["monitor", "devsim"])
def test_the_rate_is_put_back_on_exit_unless_no_reset(pty_pair, tool):
    port = pty_pair.host if tool == "monitor" else pty_pair.device
    stop = ["--seconds", "0.2"] if tool == "monitor" else ["--linger", "0.2"]
    before = speed(pty_pair.stty(port))
    assert before != 9600
    result = pty_pair.run(tool, port, "--baud", "9600", *stop, text=True)
    assert result.returncode == 0, result.stderr
    assert speed(pty_pair.stty(port)) == before
    result = pty_pair.run(tool, port, "--baud", "9600", "--no-reset", *stop, text=True)
    assert result.returncode == 0, result.stderr
    assert speed(pty_pair.stty(port)) == 9600



@pytest.mark.parametrize("tool", ["monitor", "devsim"])
def test_a_line_is_left_as_it_was_found(pty_pair, tool):
    """A terminal's cooked line (`stty sane`) is left cooked: the line goes
    back to what it was before the tool made it raw, not after."""
    port = pty_pair.host if tool == "monitor" else pty_pair.device
    subprocess.run(["stty", "-F", port, "sane"], check=True)
    before = pty_pair.stty(port)
    stop = ["--seconds", "0.2"] if tool == "monitor" else ["--linger", "0.2"]
    result = pty_pair.run(tool, port, "--baud", "9600", *stop, text=True)
    assert result.returncode == 0, result.stderr
    assert pty_pair.stty(port) == before
