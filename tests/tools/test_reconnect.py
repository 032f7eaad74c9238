"""--reconnect on a real line: the cable pulled and plugged in again while
the monitor runs, and what it shows and writes across the gap."""
import re
import signal
import time

from toolbench import tshark_fields


def test_a_replug_with_reconnect_goes_on_in_the_same_files(tools, bench, work):
    capture, recording, log = work / "gap.pcapng", work / "gap.lws", work / "gap.log"
    (work / "before.lws").write_text('0 "before"\n')
    (work / "after.lws").write_text('1 "after"\n')
    monitor = tools.start_monitor("--reconnect", "--frames", 2, "--seconds", 60, "--baud", 115200, "--no-time",
                                  "--pcap", capture, "--record", recording, "--log", log)
    tools.finish_device(tools.start_device("--script", work / "before.lws"))
    monitor.await_line("^ch0 6 bytes$")
    with bench.replugged():
        monitor.await_line("opening it again every 1.000 s until it is back$")
        time.sleep(1.5)
    monitor.await_line("is back after")
    tools.finish_device(tools.start_device("--script", work / "after.lws"))
    assert monitor.wait(20) == 0, monitor.said()

    shown = monitor.out.text
    assert re.search("^lanewire-monitor: lost %s: %s" % (re.escape(bench.host), re.escape(bench.wording["line_gone"])),
                     shown, re.MULTILINE), monitor.said()
    gone = re.search(r"^%s is back after (\d+\.\d{3}) s; monitoring goes on$" % re.escape(bench.host), shown,
                     re.MULTILINE)
    assert gone and float(gone.group(1)) >= 1.5, monitor.said()
    assert re.search(r"^ch1 5 bytes$[\s\S]*^stopped: frame limit reached$", shown, re.MULTILINE), monitor.said()

    packets = tshark_fields(work, capture, "lanewire.record", "lanewire.channel", "lanewire.event_kind",
                            "lanewire.event", "lanewire.payload")
    assert packets.splitlines() == [
        "0 0   6265666f7265",
        "4  5 line lost: %s " % re.search("^lanewire-monitor: lost [^:]+: (.*)$", shown, re.MULTILINE).group(1),
        "4  6 line back after %s s " % gone.group(1),
        "0 1   6166746572",
    ], packets

    script = recording.read_text().replace("\r\n", "\n")
    assert re.search(r'\n0 "before"\n# the line went away: .+\n# the line was back \d+\.\d{3} s later; '
                     r'the gap is not played back\n(delay \d+ms\n)?1 "after"\n', script), script
    delay = re.search(r"\ndelay (\d+)ms\n1 \"after\"", script)
    assert delay is None or int(delay.group(1)) < float(gone.group(1)) * 1000, script
    assert "is back after %s s" % gone.group(1) in log.read_text(), log.read_text()


def test_ctrl_c_while_the_line_is_gone(tools, bench):
    monitor = tools.start_monitor("--reconnect", "--seconds", 60)
    with bench.replugged():
        monitor.await_line("opening it again every")
        monitor.signal(signal.SIGINT)
        assert monitor.wait(10) == 0, monitor.said()
    assert re.search(r"^\[[\d.]+\] %s was still gone after [\d.]+ s$\nstopped: interrupted$" % re.escape(bench.host),
                     monitor.out.text, re.MULTILINE), monitor.said()
