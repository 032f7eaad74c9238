"""The tools on a null-modem pair, for the end-to-end cases: the Linux
programs on a pty pair of the case's own, or the Windows programs under Wine
on the test bench's COM pairs (tools/testbench, tools/wine-run).

Every wait is bounded: a program's output is read by a thread as it comes, so
a case waits for a line with a time-out, and a program that outlives its
time-out is killed and fails the case with what it said."""
import os
import re
import signal
import subprocess
import threading
import time
import uuid
from contextlib import contextmanager
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TESTBENCH = ROOT / "tools" / "testbench"
WINE_RUN = ROOT / "tools" / "wine-run"
DISSECTOR = ROOT / "share" / "lanewire" / "lanewire.lua"
# The project's one version, as the build gives it to the tools.
VERSION = re.search(r"project\(\s*lanewire\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)

# Marks a program's environment, so that its Windows process (which Wine
# starts beside the launcher Popen knows) can be found and signalled.
RUN_TAG = "LANEWIRE_TOOL_RUN"


def plain(data):
    """Bytes a tool printed as text with plain line ends (Windows programs end lines with CR LF)."""
    return data.decode("utf-8", "replace").replace("\r\n", "\n")


class Stream:
    """One output stream of a running program, collected as it arrives."""

    def __init__(self, pipe):
        self._data = bytearray()
        self._closed = False
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._reader.start()

    def _read(self, pipe):
        for chunk in iter(lambda: pipe.read1(65536), b""):
            with self._changed:
                self._data += chunk
                self._changed.notify_all()
        pipe.close()
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    @property
    def raw(self):
        with self._changed:
            return bytes(self._data)

    @property
    def text(self):
        return plain(self.raw)

    def await_match(self, pattern, timeout):
        """The first match of PATTERN (a multi-line regex) within TIMEOUT seconds, or None."""
        regex = re.compile(pattern, re.MULTILINE)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = regex.search(plain(self._data))
                left = deadline - time.monotonic()
                if found or self._closed or left <= 0:
                    return found
                self._changed.wait(left)

    def close(self, timeout=5):
        """Waits for the end of the stream (the program and anything it started holding it)."""
        self._reader.join(timeout)


class Program:
    """A tool started in the background on the bench."""

    def __init__(self, bench, tool, args, merge, stdin=subprocess.DEVNULL):
        self.bench = bench
        self.tool = tool
        self.args = [str(arg) for arg in args]
        self.tag = uuid.uuid4().hex
        env = dict(bench.env, **{RUN_TAG: self.tag})
        self.process = subprocess.Popen(
            bench.command(tool, self.args), stdin=stdin, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if merge else subprocess.PIPE, env=env)
        self.out = Stream(self.process.stdout)
        self.err = self.out if merge else Stream(self.process.stderr)
        self.status = None

    def __str__(self):
        return "lanewire-%s %s" % (self.tool, " ".join(self.args))

    def said(self):
        """What the program printed, for a failure message."""
        if self.err is self.out:
            return "%s said:\n%s" % (self, self.out.text)
        return "%s said on standard output:\n%s\nand on standard error:\n%s" % (self, self.out.text, self.err.text)

    def await_line(self, pattern, timeout=10, stream=None):
        """Waits up to TIMEOUT seconds for a line matching PATTERN on STREAM (standard output by default)."""
        found = (stream or self.out).await_match(pattern, timeout)
        if not found:
            pytest.fail("no line matching %r within %s s; %s" % (pattern, timeout, self.said()))
        return found

    def type(self, text):
        """Writes TEXT to the program's standard input (started with stdin=subprocess.PIPE)."""
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def end_input(self):
        self.process.stdin.close()

    def signal(self, signum):
        self.bench.signal(self, signum)

    def running(self):
        return self.process.poll() is None

    def still_running_after(self, seconds):
        """Whether the program has not ended within SECONDS (it should be blocked)."""
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

    def wait(self, timeout):
        """The exit status within TIMEOUT seconds; a program still running then is killed and fails the case."""
        try:
            self.status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            pytest.fail("%s still running after %s s; %s" % (self, timeout, self.said()))
        self.out.close()
        self.err.close()
        return self.status

    def kill(self):
        self.bench.kill(self)
        self.process.kill()
        self.process.wait()
        self.out.close()
        self.err.close()


class Tools:
    """Starts and runs the tools of one case on its bench; ends what is left running after it."""

    def __init__(self, bench):
        self.bench = bench
        self._started = []

    def start(self, tool, *args, merge=True, stdin=subprocess.DEVNULL):
        program = Program(self.bench, tool, args, merge, stdin)
        self._started.append(program)
        return program

    def run(self, tool, *args, timeout=30, merge=False):
        program = self.start(tool, *args, merge=merge)
        program.wait(timeout)
        return program

    def start_device(self, *args):
        """The simulator on the device's end, once it has the port open."""
        device = self.start("devsim", self.bench.device, *args, merge=False)
        device.await_line("^device on " + re.escape(self.bench.device) + "$")
        return device

    def start_monitor(self, *args, port=None):
        """The monitor on the host's end (or PORT), once it has the port open."""
        port = port or self.bench.host
        monitor = self.start("monitor", port, *args)
        monitor.await_line("^monitoring " + re.escape(port) + " ")
        return monitor

    def finish_device(self, device, timeout=30):
        """Waits for the simulator to end its script, which must succeed."""
        status = device.wait(timeout)
        assert status == 0, "the device simulator exited %d; %s" % (status, device.said())

    def end(self):
        for program in self._started:
            if program.running():
                program.kill()


class PtyBench:
    """The Linux programs on a pty pair of this case's own, made by socat in
    WORK: the host's end raw, the device's end in a terminal's cooked defaults
    as a fresh port is (the simulator makes it raw). The case's own
    XDG_RUNTIME_DIR keeps its own named mutex, so no other case's pump stalls it."""

    wine = False
    library_pattern = r"/liblanewire\.so\.%d \([36][24]-bit\)" % int(VERSION.split(".")[0])
    wording = {
        "no_such_port": "No such file or directory (errno 2)",
        "no_such_library": "cannot open shared object file: No such file or directory",
        "is_directory": "Is a directory (errno 21)",
        "not_a_line": "Inappropriate ioctl for device (errno 25)",
        "refused_baud": "12345 baud 8N1: the port kept 38400 baud",
        # A pty whose other end went away hangs up (a failed status query would be another fault).
        "line_gone": "hung up (the device or the line went away)",
    }
    foreign_library = "libm.so.6"
    # Linux counts SIGTERM as Ctrl-C too; a case sends it where a second kind of stop request matters.
    second_signal = signal.SIGTERM

    def __init__(self, bin_dir, work):
        self.bin = bin_dir
        self.work = work
        self.host, self.device = str(work / "host"), str(work / "device")
        self.host_tty = self.host
        self.other_host, self.other_device = str(work / "other-host"), str(work / "other-device")
        self.missing_port = str(work / "none")
        self.missing_library = str(work / "nowhere.so")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(work))
        self._pairs = {}
        self._plug(self.host, self.device)

    def _plug(self, host, device):
        socat = subprocess.Popen(
            ["socat", "-d", "-d", "pty,raw,echo=0,link=" + host, "pty,link=" + device],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        notes = Stream(socat.stderr)
        self._pairs[host] = (socat, notes)
        if not notes.await_match("starting data transfer loop", 10):
            pytest.fail("socat made no pty pair %s, %s:\n%s" % (host, device, notes.text))

    def command(self, tool, args):
        return [str(self.bin / ("lanewire-" + tool)), *args]

    def file_port(self, path):
        return str(path)

    def signal(self, program, signum):
        program.process.send_signal(signum)

    def kill(self, program):
        pass

    def other_pair(self):
        """A second pair, for a second monitor."""
        if self.other_host not in self._pairs:
            self._plug(self.other_host, self.other_device)
        return self.other_host, self.other_device

    def _unplug(self, host):
        socat, notes = self._pairs.pop(host)
        socat.terminate()
        socat.wait(10)
        notes.close()

    @contextmanager
    def pulled(self):
        """The host pair's cable pulled: socat ends, and both ptys go away."""
        self._unplug(self.host)
        yield

    @contextmanager
    def replugged(self):
        """The host pair's cable pulled for the block's time, then plugged in
        again: a new pair of ptys under the same names."""
        self._unplug(self.host)
        try:
            yield
        finally:
            self._plug(self.host, self.device)

    def renew(self):
        """A fresh pair under the same names, for a second session. The tools
        leave their ends exclusive (TIOCEXCL) and socat keeps both ptys open,
        so the exclusion outlasts them, as it would not on a port whose last
        user closed it: an ordinary user's second open would be refused."""
        self._unplug(self.host)
        self._plug(self.host, self.device)

    def after_blocked_write(self):
        pass

    def end(self):
        for socat, notes in self._pairs.values():
            socat.terminate()
            socat.wait(10)
            notes.close()


class WineBench:
    """The test bench's prefix in DIR with its two null-modem pairs, made by
    tools/testbench for the whole run: COM5 (host) to COM6 (device), and COM7
    to COM8 for a second monitor."""

    pairs = ("COM5:COM6", "COM7:COM8")

    def __init__(self, directory):
        self.directory = directory
        subprocess.run([str(TESTBENCH), "start", str(directory), *self.pairs], check=True,
                       stdin=subprocess.DEVNULL, timeout=300)

    def stop(self):
        subprocess.run([str(TESTBENCH), "stop", str(self.directory)], stdin=subprocess.DEVNULL, timeout=60)

    def cable(self, command, pair):
        subprocess.run([str(TESTBENCH), command, str(self.directory), pair], check=True,
                       stdin=subprocess.DEVNULL, timeout=30)


class WineLine:
    """One case's view of the Wine bench: the Windows programs of BIN under
    Wine, on the bench's COM5 (host) and COM6 (device)."""

    wine = True
    library_pattern = r"lanewire(64|32)\.dll \([36][24]-bit\)"
    wording = {
        "no_such_port": "File not found. (error 2)",
        "no_such_library": "Module not found. (error 126)",
        "is_directory": "Permission denied (errno 13)",
        "not_a_line": "Invalid handle. (error 6)",
        # A rate the bench's driver cannot make: it keeps another, which the read-back finds.
        "refused_baud": "12345 baud 8N1: the port kept",
        # Wine's serial driver fails the status query of a pty that went away.
        "line_gone": "its status query failed: ",
    }
    foreign_library = "kernel32.dll"
    second_signal = signal.SIGINT
    host, device, other_host, other_device = "COM5", "COM6", "COM7", "COM8"
    missing_port = "COM9"
    missing_library = "nowhere.dll"

    def __init__(self, bench, bin_dir, work):
        self.bench = bench
        self.bin = bin_dir
        self.work = work
        self.env = dict(os.environ, LANEWIRE_WINEPREFIX=str(bench.directory / "prefix"))
        # The pty under COM5, where Wine's serial driver sets the line.
        self.host_tty = str(bench.directory / "ptys" / self.host)
        self._await_free_ports()

    def command(self, tool, args):
        return [str(WINE_RUN), str(self.bin / ("lanewire-%s.exe" % tool)), *args]

    def file_port(self, path):
        return "Z:" + str(path).replace("/", "\\")

    def _await_free_ports(self):
        """The cases share the bench's ports one after another. A program the
        case before ended (killed inside a pump call, say) can hold its port a
        moment longer while Wine tears it down, and an open then fails: wait
        until both ports open, set both back to 8N1 without flow control (a
        case may have left them otherwise) and drop what was left unread."""
        line = ["--baud", "115200", "--data-bits", "8", "--dtr", "on", "--rts", "on", "--no-reset"]
        for _ in range(50):
            monitor = subprocess.run(self.command("monitor", [self.host, "--quiet", "--seconds", "0", "--flush", *line]),
                                     env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            if monitor.returncode == 0:
                device = subprocess.run(self.command("devsim", [self.device, "--quiet", "--linger", "0", *line]),
                                        env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                if device.returncode == 0:
                    return
            time.sleep(0.1)
        pytest.fail("%s and %s stayed busy" % (self.host, self.device))

    def _windows_processes(self, program):
        """The process Wine runs PROGRAM in: under 64-bit Wine not the one
        Popen started, which stays as its launcher (start.exe)."""
        marker = ("%s=%s" % (RUN_TAG, program.tag)).encode()
        exe = ("lanewire-%s.exe" % program.tool).encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                environment = (entry / "environ").read_bytes().split(b"\0")
                command = (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if marker in environment and command[0].lower().endswith(exe):
                found.append(int(entry.name))
        return found

    def signal(self, program, signum):
        # Wine turns SIGINT to the Windows process (not to its launcher) into Ctrl-C.
        pids = self._windows_processes(program)
        if not pids:
            pytest.fail("the Windows process of %s was not found" % program)
        for pid in pids:
            os.kill(pid, signum)

    def kill(self, program):
        for pid in self._windows_processes(program):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def other_pair(self):
        return self.other_host, self.other_device

    @contextmanager
    def pulled(self):
        """The host pair's cable pulled (its socat ended), and plugged in again after."""
        self.bench.cable("unplug", self.host)
        try:
            yield
        finally:
            self.bench.cable("plug", "%s:%s" % (self.host, self.device))

    replugged = pulled

    def renew(self):
        pass

    def after_blocked_write(self):
        # Tens of kilobytes still wait in the pair for a reader that never
        # comes: the cases after get a fresh pair.
        with self.pulled():
            pass

    def end(self):
        pass


def tshark(work, *args):
    # Its own HOME: tshark keeps its settings there.
    done = subprocess.run(["tshark", *map(str, args)], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, HOME=str(work)))
    assert done.returncode == 0, "tshark could not read the capture:\n" + done.stderr
    return done.stdout


def tshark_fields(work, capture, *fields, scripts=()):
    """The FIELDS of each packet of CAPTURE, read through the dissector (and SCRIPTS after it), one line a packet."""
    loaded = [arg for script in (DISSECTOR, *scripts) for arg in ("-X", "lua_script:%s" % script)]
    chosen = [arg for field in fields for arg in ("-e", field)]
    return tshark(work, "-r", capture, *loaded, "-T", "fields", "-E", "separator= ", *chosen)
