"""The monitor's output files on a real line: a write that fails (/dev/full)
is reported at once, the monitor goes on, and it ends with status 1 naming
the incomplete file; an output that cannot be opened leaves the others as
they were."""
import pytest

from kit_bench import pty_pair  # noqa: F401 (a fixture)

SCRIPT = '0 "first"\ndelay 50ms\n1 "second"\n'


@pytest.mark.parametrize("option, what", [("--log", "log"), ("--pcap", "capture"), ("--record", "recording")])
def test_a_failed_write_is_reported_and_the_monitor_goes_on_to_status_1(pty_pair, tmp_path, option, what):
    script = tmp_path / "two.lws"
    script.write_text(SCRIPT)
    device = pty_pair.start_device("--script", str(script), "--linger", "1")
    result = pty_pair.run("monitor", pty_pair.host, "--no-time", "--frames", "2", "--seconds", "10", option,
                          "/dev/full", text=True)
    device.wait(timeout=10)
    assert result.returncode == 1, result.stdout + result.stderr
    reports = result.stderr.splitlines()
    assert reports[0] == (f"lanewire-monitor: cannot write the {what} /dev/full: No space left on device "
                          "(errno 28); it ends here, incomplete")
    assert reports[-1] == f"lanewire-monitor: the {what} /dev/full is incomplete: a write to it failed"
    assert "ch1 6 bytes" in result.stdout
    assert "stopped: frame limit reached" in result.stdout


def test_an_output_that_cannot_be_opened_truncates_and_creates_nothing(pty_pair, tmp_path):
    old = tmp_path / "old.pcapng"
    old.write_bytes(b"c" * 100000)
    log = tmp_path / "new.log"
    result = pty_pair.run("monitor", pty_pair.host, "--seconds", "0.2", "--log", str(log), "--pcap", str(old),
                          "--record", str(tmp_path / "none" / "x.lws"), text=True)
    assert result.returncode == 1
    assert f"cannot write the recording {tmp_path}/none/x.lws: No such file or directory" in result.stderr
    assert old.read_bytes() == b"c" * 100000
    assert not log.exists()
