"""The monitor's files beside what it shows (--pcap, --record, --log), read
back as their users read them, and --list."""
import datetime
import os
import re
import time
from pathlib import Path

from toolbench import DISSECTOR, tshark, tshark_fields

HERE = Path(__file__).resolve().parent

# A user's own dissector, attached to channel 1 through the dissector table.
PROBE = """\
local probe = Proto("probe", "a user's protocol on channel 1")
local first = ProtoField.uint8("probe.first", "First byte", base.DEC)
probe.fields = { first }
function probe.dissector(tvb, pinfo, tree)
  tree:add(probe, tvb()):add(first, tvb(0, 1))
  return tvb:len()
end
DissectorTable.get("lanewire.channel"):add(1, probe)
"""


def test_capture_reads_in_tshark_through_the_dissector(tools, bench, work):
    """The known session captured, then read by tshark: every packet's
    direction, channel, length and payload, a user's dissector on channel 1
    handed that channel's payloads, and timestamps of this run."""
    capture = work / "session.pcapng"
    before = int(time.time())
    device = tools.start_device("--script", HERE / "session.lws")
    monitor = tools.run("monitor", bench.host, "--quiet", "--send", '"hello" 0a', "--frames", 7, "--seconds", 20,
                        "--pcap", capture, merge=True)
    tools.finish_device(device)
    after = time.time()
    assert monitor.status == 0, monitor.said()
    (work / "probe.lua").write_text(PROBE)
    fields = tshark_fields(work, capture, "lanewire.direction", "lanewire.channel", "lanewire.length",
                           "lanewire.payload", "probe.first", scripts=[work / "probe.lua"])
    assert fields == (HERE / "session.capture.expected").read_text()
    times = [float(line) for line in tshark(work, "-r", capture, "-T", "fields", "-e", "frame.time_epoch").split()]
    assert times and all(before <= stamp <= after for stamp in times), \
        "packet times %s are not within this run (%d to %.3f)" % (times, before, after)


def test_a_payload_past_the_snap_length_is_cut_and_the_capture_opens(tools, bench, work):
    """A payload larger than a reader opens (262144 bytes is tshark's most for
    this link type): the packet is cut there with its length kept, and the
    dissector notes the cut."""
    capture = work / "large.pcapng"
    device = tools.start_device("--load", 1, "--size", 307200)
    monitor = tools.run("monitor", bench.host, "--quiet", "--frames", 1, "--seconds", 30, "--pcap", capture,
                        merge=True)
    tools.finish_device(device)
    assert monitor.status == 0, monitor.said()
    fields = tshark_fields(work, capture, "frame.cap_len", "frame.len", "lanewire.length", "lanewire.kept")
    assert fields == "262144 307206 307200 262138\n"
    detail = tshark(work, "-r", capture, "-X", "lua_script:%s" % DISSECTOR, "-V")
    assert "Payload cut at the capture's snap length: 262138 of 307200 bytes kept" in detail


def frames_and_gaps(script):
    """A recorded script's frame lines, each with the milliseconds of the delays before it."""
    frames, gap = [], 0
    for line in script.splitlines():
        if line.startswith("delay "):
            gap += int(re.fullmatch(r"delay (\d+)ms", line).group(1))
        elif line and not line.startswith("#"):
            frames.append((line, gap))
            gap = 0
    return frames


def assert_gaps_agree(got, wanted, tolerance):
    gaps = [(line[:20], a, b) for (line, a), (_, b) in zip(got, wanted) if abs(a - b) > tolerance]
    assert not gaps, "gaps beyond %d ms of the expected ones (frame, got, expected): %s" % (tolerance, gaps)


def test_recording_replays_as_recorded(tools, bench, work):
    """A session played from a script and recorded; the recording played and
    recorded again: the same payloads shown in the same order, the same
    recorded frames, and gaps within a tolerance of the original delays."""
    # The pump polls every 100 ms under Wine when a poll brings nothing.
    tolerance = 150 if bench.wine else 60
    script, shown, recorded = HERE / "replay.lws", [], []
    for round_ in (1, 2):
        recording = work / ("recorded-%d.lws" % round_)
        # An earlier run's file is replaced, not added to.
        recording.write_text('0 "an earlier run"\n')
        # The monitor first, so that it sees the first frame arrive as it comes.
        monitor = tools.start_monitor("--no-time", "--frames", 5, "--seconds", 20, "--record", recording)
        device = tools.start_device("--script", script)
        assert monitor.wait(30) == 0, monitor.said()
        tools.finish_device(device)
        shown.append(monitor.out.text.split("\n", 1)[1])
        # Replayed as written: under Wine with CR LF line ends.
        recorded.append(frames_and_gaps(recording.read_text().replace("\r\n", "\n")))
        script = recording
        bench.renew()
    assert shown[1] == shown[0], "the replay delivered other payloads"
    expected = frames_and_gaps((HERE / "replay.recorded.expected").read_text())
    assert [line for line, _ in recorded[0]] == [line for line, _ in expected]
    assert [line for line, _ in recorded[1]] == [line for line, _ in expected]
    assert_gaps_agree(recorded[0], expected, tolerance)
    assert_gaps_agree(recorded[1], recorded[0], tolerance)


STAMP = r"\d{4}-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\d\.\d{3}[+-]\d\d:\d\d "


def test_log_holds_what_the_monitor_printed_stamped(tools, bench, work):
    """--log: what the monitor prints, standard error too, each line stamped
    with the wall-clock time of this run; a second run appends."""
    log = work / "monitor.log"
    before = datetime.datetime.now().astimezone().replace(microsecond=0)
    device = tools.start_device("--script", HERE / "session.lws")
    first = tools.run("monitor", bench.host, "--no-time", "--send", '"hello" 0a', "--frames", 7, "--seconds", 20,
                      "--log", log, merge=True)
    tools.finish_device(device)
    second = tools.run("monitor", bench.host, "--library", bench.missing_library, "--log", log, merge=True)
    after = datetime.datetime.now().astimezone()
    assert (first.status, second.status) == (0, 1), first.said() + "\n" + second.said()
    lines = log.read_text().replace("\r\n", "\n").splitlines(keepends=True)
    unstamped = [line for line in lines if not re.match(STAMP, line)]
    assert not unstamped, "log lines without a timestamp: %s" % unstamped
    assert "".join(re.sub("^" + STAMP, "", line) for line in lines) == first.out.text + second.out.text
    for line in (lines[0], lines[-1]):
        stamp = datetime.datetime.fromisoformat(line.split(" ", 1)[0])
        assert before <= stamp <= after, "log time %s is not within this run" % stamp


def test_list_shows_the_ports(tools, bench):
    """Under Wine, the bench's ports as Wine's serial-port map lists them; on
    Linux (whose lister is unit tested on a made-up /sys), whatever this
    machine has, every name a path that exists."""
    listed = tools.run("monitor", "--list")
    assert listed.status == 0, listed.said()
    if bench.wine:
        for name in (bench.host, bench.device):
            assert re.search(r"^%s +\\Device\\Serial\d+$" % name, listed.out.text, re.MULTILINE), listed.said()
    else:
        for line in listed.out.text.splitlines():
            name, _, description = line.partition(" ")
            assert os.path.exists(name) and description.strip(), "--list shows %r" % line
