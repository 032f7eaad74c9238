"""What the simulator makes of a faulty or a large script: short, escaped
messages, the first 20 faults and a count of the rest, and memory in
proportion to the script."""
import subprocess
import sys

import pytest

from kit_bench import linux_tools


@pytest.fixture
def devsim(pytestconfig, bin_dir):
    return linux_tools(pytestconfig, bin_dir) / "lanewire-devsim"


def devsim_on_no_port(devsim, tmp_path, script_text: str):
    script = tmp_path / "x.lws"
    script.write_text(script_text)
    return subprocess.run([str(devsim), str(tmp_path / "none"), "--script", str(script)],
                          capture_output=True, timeout=60)


def test_faulty_lines_are_shown_short_escaped_and_counted_past_twenty(devsim, tmp_path):
    lines = ["0 00 " + "o" * 100000 + "=1", "bogus\x1b[2J\x1b]0;title\x07"] + ["nonsense"] * 200000
    result = devsim_on_no_port(devsim, tmp_path, "\n".join(lines) + "\n")
    assert result.returncode == 2
    shown = result.stderr.decode("ascii").splitlines()
    assert len(shown) == 21
    assert shown[0] == f"{tmp_path}/x.lws:1: unknown frame option '{'o' * 40}...'"
    assert shown[1] == f"{tmp_path}/x.lws:2: expected a channel number, delay or receive, not 'bogus\\x1b[2J\\x1b]0;title\\x07'"
    assert shown[20] == f"{tmp_path}/x.lws: 199982 more faulty lines not shown (200002 in all)"
    assert all(0x20 <= byte < 0x7f or byte == 0x0a for byte in result.stderr)


def test_a_large_script_costs_a_small_multiple_of_its_size(devsim, tmp_path):
    if b"__asan_init" in devsim.read_bytes():
        pytest.skip("AddressSanitizer's shadow memory is no measure of the simulator's")
    size = 10_000_000
    text = "0 00\n" * (size // 5)
    script = tmp_path / "large.lws"
    script.write_text(text)
    # A parent of its own, so the peak measured is the simulator's alone.
    measure = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], capture_output=True); "
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    result = subprocess.run([sys.executable, "-c", measure, str(devsim), str(tmp_path / "none"),
                             "--script", str(script)], capture_output=True, text=True, timeout=120, check=True)
    peak_bytes = int(result.stdout) * 1024
    assert peak_bytes < 4 * size, peak_bytes
