"""The tools' exit statuses where the real program, line, library or file
system decides them: one row a command line, with its status and what the
tool says (standard error when it fails, standard output when it succeeds).
Bad argument combinations are the option parser's and tested natively."""
import re
from collections import namedtuple

import pytest

from toolbench import VERSION

Row = namedtuple("Row", "id tool args status says only", defaults=(None,))

# {NAME} in an argument or a message is the bench's: its ports, this case's
# work directory, the system's wording of a reason (see toolbench.py).
ROWS = [
    # 0: done.
    Row("monitor-help", "monitor", ["--help"], 0, "usage: lanewire-monitor PORT"),
    Row("monitor-version", "monitor", ["--version"], 0,
        re.compile(r"\Alanewire-monitor %s .*\nlibrary .* %s\n\Z" % (re.escape(VERSION), re.escape(VERSION)))),
    Row("devsim-version", "devsim", ["--version"], 0, "lanewire-devsim " + VERSION),
    # Wine's serial driver takes these calls on the bench's ptys, but the line read back
    # has no parity (a pty keeps none) and RTS on (Wine reports a pty's RTS so). Even
    # parity, since what Wine reads back after mark parity on a pty has varied between
    # builds of the monitor (no parity with one, mark with another).
    Row("modem-lines-queue-flow-read-back", "monitor",
        ["{host}", "--quiet", "--seconds", "0.1", "--dtr", "on", "--rts", "off", "--queue", "8192",
         "--flow", "xonxoff", "--parity", "even"], 1,
        "to 8E1 xonxoff DTR on RTS off input queue 8192 bytes: the port kept no parity and RTS on", only="wine"),
    # A pty keeps 8 data bits and no parity whatever it is told (under Wine too, whose driver reads the pty back).
    Row("monitor-framing-not-kept", "monitor",
        ["{host}", "--quiet", "--seconds", "0.2", "--baud", "9600", "--data-bits", "7", "--parity", "even",
         "--stop-bits", "2"], 1, "cannot set {host} to 9600 baud 7E2: the port kept 8 data bits and no parity"),
    # A byte-order mark before the first line is skipped; --quiet leaves the summary alone.
    Row("devsim-quiet-summary", "devsim", ["{device}", "--script", "{work}/marked.lws", "--quiet"], 0,
        re.compile(r"\Asent 1 frame, 18 bytes[^\n]*\n\Z")),
    # 1: the system refused something, with its reason, read before anything else can overwrite it.
    Row("monitor-no-such-port", "monitor", ["{missing_port}"], 1, "cannot open {missing_port}: {no_such_port}"),
    Row("devsim-no-such-port", "devsim", ["{missing_port}", "--load", "1"], 1,
        "cannot open {missing_port}: {no_such_port}"),
    Row("no-such-library", "monitor", ["{host}", "--library", "{missing_library}"], 1,
        "cannot load {missing_library}: {no_such_library}"),
    Row("foreign-library", "monitor", ["{host}", "--library", "{foreign_library}"], 1,
        "cannot load {foreign_library}: it has no export zqaVekLwCloseHandle"),
    Row("monitor-file-not-a-line", "monitor", ["{file_port}"], 1,
        "{file_port} is not a serial port or terminal: {not_a_line}"),
    Row("devsim-file-not-a-line", "devsim", ["{file_port}", "--load", "1"], 1,
        "{file_port} is not a serial port or terminal: {not_a_line}"),
    Row("monitor-baud-refused", "monitor", ["{host}", "--baud", "12345", "--seconds", "0.2"], 1,
        "cannot set {host} to {refused_baud}"),
    Row("devsim-baud-refused", "devsim", ["{device}", "--baud", "12345", "--load", "1"], 1,
        "cannot set {device} to {refused_baud}"),
    Row("receive-timed-out", "devsim", ["{device}", "--script", "{work}/waits.lws"], 1,
        "{work}/waits.lws:1: waited 200 ms for 1 byte from the host, got 0"),
    Row("wrong-bitness-dll", "monitor", ["{host}", "--library", "{other_dll}"], 1,
        "lanewire{other_bits}.dll is a {other_bits}-bit DLL; this is the {own_bits}-bit monitor: "
        "use the {other_bits}-bit build's monitor", only="wine"),
    Row("monitor-dev-null", "monitor", ["/dev/null"], 1, "/dev/null is not a serial port or terminal: {not_a_line}",
        only="pty"),
    Row("devsim-dev-null", "devsim", ["/dev/null", "--load", "1"], 1, "/dev/null is not a serial port or terminal: {not_a_line}",
        only="pty"),
    Row("one-and-a-half-stop-bits", "monitor", ["{host}", "--stop-bits", "1.5"], 1,
        "cannot set {host} to 8N1.5: the port kept 1 stop bit", only="pty"),
    # A pty has no modem lines; Linux sizes a line's queue itself.
    Row("pty-has-no-dtr", "monitor", ["{host}", "--dtr", "on"], 1,
        "cannot set {host} to DTR on: Inappropriate ioctl for device (errno 25)", only="pty"),
    Row("linux-sizes-the-queue", "monitor", ["{host}", "--queue", "4096"], 1,
        "cannot set {host} to an input queue size (Linux sizes a line's queue itself)", only="pty"),
    Row("capture-unwritable", "monitor", ["{host}", "--seconds", "0.1", "--pcap", "{work}/none/x.pcapng"], 1,
        "cannot write the capture {work}/none/x.pcapng: No such file or directory"),
    Row("recording-unwritable", "monitor", ["{host}", "--seconds", "0.1", "--record", "{work}/none/x.lws"], 1,
        "cannot write the recording {work}/none/x.lws: No such file or directory"),
    Row("log-unwritable", "monitor", ["{host}", "--seconds", "0.1", "--log", "{work}/none/x.log"], 1,
        "cannot write the log {work}/none/x.log: No such file or directory"),
    # 2: bad arguments, files that cannot be read, a faulty script; nothing was opened.
    Row("monitor-no-arguments", "monitor", [], 2, "usage: lanewire-monitor PORT"),
    Row("devsim-no-arguments", "devsim", [], 2, "usage: lanewire-devsim PORT"),
    Row("send-file-missing", "monitor", ["{host}", "--send-file", "{work}/none.bin"], 2,
        "cannot read {work}/none.bin: No such file or directory (errno 2)"),
    Row("send-file-directory", "monitor", ["{host}", "--send-file", "{work}"], 2, "cannot read {work}: {is_directory}"),
    Row("script-directory", "devsim", ["{device}", "--script", "{work}"], 2, "cannot read {work}: {is_directory}"),
    Row("script-unreadable", "devsim", ["{device}", "--script", "/proc/self/mem"], 2,
        "cannot read /proc/self/mem: Input/output error (errno 5)", only="pty"),
    Row("script-faulty", "devsim", ["{device}", "--script", "{work}/faulty.lws"], 2,
        re.compile(r"faulty\.lws:2: delay 'later' is not a duration.*\n.*faulty\.lws:4: unterminated string")),
    # 3: the time limit ran out before the frames came.
    Row("frames-not-in-time", "monitor", ["{host}", "--quiet", "--frames=1", "--seconds=0.3"], 3, None),
]


def pytest_generate_tests(metafunc):
    if "row" in metafunc.fixturenames:
        bench = metafunc.config.getoption("bench")
        rows = [row for row in ROWS if row.only in (None, bench)]
        metafunc.parametrize("row", rows, ids=[row.id for row in rows])


@pytest.fixture
def names(bench, work):
    (work / "faulty.lws").write_text('0 "fine"\ndelay later\n\n1 "open\n')
    (work / "waits.lws").write_text("receive 1 timeout=200ms\n")
    (work / "marked.lws").write_bytes(b'\xef\xbb\xbf0 "marked"\n')
    (work / "file.txt").write_text("not a port\n")
    own_bits = 64 if bench.bin.parent.name == "win64" else 32
    other_bits = 96 - own_bits
    return dict(bench.wording, host=bench.host, device=bench.device, missing_port=bench.missing_port,
                missing_library=bench.missing_library, foreign_library=bench.foreign_library, work=work,
                file_port=bench.file_port(work / "file.txt"), own_bits=own_bits, other_bits=other_bits,
                other_dll=bench.bin.parent.parent / ("win%d" % other_bits) / "bin" / ("lanewire%d.dll" % other_bits))


def test_exit_status(tools, names, row):
    if row.id == "wrong-bitness-dll" and not names["other_dll"].is_file():
        pytest.skip("no %s built" % names["other_dll"])
    program = tools.run(row.tool, *[arg.format(**names) for arg in row.args])
    # A wrong status shows what the tool said: a failure is never silent.
    assert program.status == row.status, program.said()
    shown = (program.out if row.status == 0 else program.err).text
    if isinstance(row.says, re.Pattern):
        assert row.says.search(shown), program.said()
    elif row.says:
        assert row.says.format(**names) in shown, program.said()
