"""A serial port opened through lanewire, with results as Python values."""
import ctypes
import io
import operator
import os
import sys
import threading
import time
from typing import Any, Callable, Dict, Generic, Iterator, List, Optional, Tuple, TypeVar, Union, overload

from .frame_wait import wait_for_frame
from .library import Library, PathLike, load
from .library_calls import deadline_after, seconds_left
from .line_settings import Settings, checked
from .received import Received

_MAX_LENGTH = 0xFFFFFFFF
_HEADER = 12
_PORT_BITS = ctypes.sizeof(ctypes.c_size_t) * 8
if sys.platform == "win32":
    from . import line_windows as _line
else:
    from . import line_posix as _line

Buffer = Union[bytes, bytearray, memoryview]
T = TypeVar("T")


class NotBufferedError(LookupError):
    """A read asked for more bytes than the channel's buffer holds; nothing was taken."""


class WriteTimeoutError(TimeoutError):
    """A write did not finish within the port's write_timeout; `written` bytes went out."""

    def __init__(self, written: int) -> None:
        super().__init__("write timeout: %d bytes written" % written)
        self.written = written


# With a write_timeout, a write goes in pieces the driver takes at once once it reports room.
_WRITE_PIECE = 256
# pyserial's default length of a break.
_BREAK_S = 0.25


class _SharedHandle:
    """One handle of the library, shared by the open Ports of one name. The
    library closes it for all of them at once, so it is closed only when the
    last of them closes. Changed only under the library's call lock."""

    def __init__(self, handle: int) -> None:
        self.handle = handle
        self.shares = 0
        self.open = True
        # False while the last run of pumps stopped with frames perhaps still to take in.
        self.settled = True
        self.pumped_at: Optional[int] = None  # bytes queued when a pump last took nothing
        # The control lines as last set (the library's open raises DTR and RTS).
        self.lines = {"dtr": True, "rts": True, "break": False}


class _Cancel:
    """cancel_read's signal to a port's waits: an event, and on Linux a pipe
    whose read end wakes a poll on the port at once."""

    def __init__(self) -> None:
        self.event = threading.Event()
        self._pipe: Optional[Tuple[int, int]] = None

    def wake_fd(self) -> int:
        if sys.platform == "win32":
            raise io.UnsupportedOperation("a Windows port is not waited on by descriptor")
        else:
            if self._pipe is None:
                self._pipe = os.pipe()
                for end in self._pipe:
                    os.set_blocking(end, False)
            return self._pipe[0]

    def set(self) -> None:
        self.event.set()
        if self._pipe is not None:
            try:
                os.write(self._pipe[1], b"x")
            except BlockingIOError:  # a wake-up is pending already
                pass

    def consume(self) -> bool:
        """Whether a cancel was asked for; it is used up."""
        if not self.event.is_set():
            return False
        self.event.clear()
        if self._pipe is not None:
            try:
                os.read(self._pipe[0], 64)
            except BlockingIOError:
                pass
        return True

    def close(self) -> None:
        if self._pipe is not None:
            for fd in self._pipe:
                os.close(fd)
            self._pipe = None


class _WaitingLine:
    """The port's line as frame_wait waits on it, cancelled by cancel_read."""

    def __init__(self, cancel: _Cancel) -> None:
        self._cancel = cancel

    def queued(self, handle: int) -> int:
        return _line.queued(handle)

    def wait_readable(self, handle: int, seconds: float) -> bool:
        if sys.platform == "win32":
            return _line.wait_readable(handle, seconds, self._cancel.event)
        return _line.wait_readable(handle, seconds, self._cancel.wake_fd())

    def sleep(self, seconds: float) -> None:
        self._cancel.event.wait(seconds)

    def cancelled(self) -> bool:
        return self._cancel.event.is_set()


def _channel(channel: int) -> int:
    channel = operator.index(channel)
    if channel not in (0, 1):
        raise ValueError("channel must be 0 or 1, not %d" % channel)
    return channel


def _length(n: int) -> int:
    n = operator.index(n)
    if not 0 <= n <= _MAX_LENGTH:
        raise ValueError("length must be from 0 to %d, not %d" % (_MAX_LENGTH, n))
    return n


def _encode_name(name: PathLike) -> bytes:
    encoded: Union[str, bytes] = os.fspath(name)
    if isinstance(encoded, str):
        # The Windows build opens ports with the ANSI call.
        encoded = encoded.encode("mbcs") if sys.platform == "win32" else os.fsencode(encoded)
    if b"\0" in encoded:
        raise ValueError("port name has an embedded null byte")
    return encoded


def _port_value(handle: int) -> int:
    # The 32-bit handle sign-extended to pointer width, as the library and the system expect it.
    return handle & ((1 << _PORT_BITS) - 1)


class _LineSetting(Generic[T]):
    """A line setting of an open port, read from and written to the port itself."""

    def __init__(self, name: str) -> None:
        self.name = name

    @overload
    def __get__(self, port: None, owner: type) -> "_LineSetting[T]": ...

    @overload
    def __get__(self, port: "Port", owner: type) -> T: ...

    def __get__(self, port: Optional["Port"], owner: type) -> Any:
        if port is None:
            return self
        return port.get_settings()[self.name]

    def __set__(self, port: "Port", value: T) -> None:
        port.apply_settings({self.name: value})


class Port:
    """A serial port opened through lanewire.

    Ports of one name share the library's handle; each closes on its own,
    and the handle is closed when the last of them closes. The receive buffers
    of channels 0 and 1 belong to the process, not to a port: `read` serves
    them with the port closed too. Calls into the library are serialised by
    the binding; a port's own use from several threads (a close while another
    thread writes through it) is the caller's to order, as with a file.
    """

    baudrate: _LineSetting[int] = _LineSetting("baudrate")
    bytesize: _LineSetting[int] = _LineSetting("bytesize")
    parity: _LineSetting[str] = _LineSetting("parity")
    stopbits: _LineSetting[Union[int, float]] = _LineSetting("stopbits")
    xonxoff: _LineSetting[bool] = _LineSetting("xonxoff")
    rtscts: _LineSetting[bool] = _LineSetting("rtscts")

    def __init__(self, name: Optional[PathLike] = None, library: Union[Library, PathLike, None] = None, *,
                 baudrate: Optional[int] = None, bytesize: Optional[int] = None, parity: Optional[str] = None,
                 stopbits: Optional[Union[int, float]] = None, xonxoff: Optional[bool] = None,
                 rtscts: Optional[bool] = None) -> None:
        self._library = library if isinstance(library, Library) else load(library)
        self._shared: Optional[_SharedHandle] = None
        self.name: Optional[PathLike] = None
        self._write_timeout: Optional[float] = None
        self._cancel = _Cancel()
        self._waiting_line = _WaitingLine(self._cancel)
        self._channels: Dict[int, Channel] = {}
        settings = checked(dict(baudrate=baudrate, bytesize=bytesize, parity=parity, stopbits=stopbits,
                                xonxoff=xonxoff, rtscts=rtscts))
        if name is not None:
            self.open(name)
            try:
                if settings:
                    self.apply_settings(settings)
            except BaseException:
                self.close()
                raise

    @property
    def handle(self) -> Optional[int]:
        """The port's handle (the file descriptor on Linux), or None when closed."""
        return None if self._shared is None else self._shared.handle

    @property
    def closed(self) -> bool:
        return self._shared is None

    def open(self, name: PathLike) -> "Port":
        """Opens the port `name` ("COM3", "/dev/ttyUSB0"). Raises OSError when the system cannot."""
        if self._shared is not None:
            raise ValueError("port is open already: %r" % (self.name,))
        encoded = _encode_name(name)
        library = self._library

        def open_share() -> _SharedHandle:
            library.clear_os_error()
            handle = library.create_file(0, encoded)
            if handle == -1:
                raise library.os_error(name)
            shared: _SharedHandle = library.open_handles.setdefault(handle, _SharedHandle(handle))
            shared.shares += 1
            return shared

        self._shared = library.calls.run(open_share)
        self.name = name
        return self

    def readable(self) -> bool:
        return True

    def writable(self) -> bool:
        return True

    @property
    def is_open(self) -> bool:
        return self._shared is not None

    @property
    def port(self) -> Optional[PathLike]:
        """The name the port was opened by, as pyserial's `port`."""
        return self.name

    def write(self, data: Buffer) -> int:
        """Writes the bytes unchanged; returns how many were written. Raises
        OSError on failure, and WriteTimeoutError when `write_timeout` passes
        first."""
        if isinstance(data, str):
            raise TypeError("write takes bytes, not str: encode the text first, as data.encode()")
        try:
            view = memoryview(data).cast("B")
        except TypeError:
            raise TypeError("write takes a bytes-like object (bytes, bytearray, memoryview), not %s"
                            % type(data).__name__) from None
        length = _length(view.nbytes)
        if self._write_timeout is None:
            return self._write_piece(view, length)
        deadline = deadline_after(self._write_timeout)
        written = 0
        while written < length:
            if not _line.wait_writable(self._os_handle(), seconds_left(deadline)):
                raise WriteTimeoutError(written)
            piece = min(_WRITE_PIECE, length - written)
            written += self._write_piece(view[written:written + piece], piece)
        return written

    def _write_piece(self, view: memoryview, length: int) -> int:
        port = self._port()
        source = (ctypes.c_char * length).from_buffer_copy(view)
        written = ctypes.c_uint32(0)
        self._library.clear_os_error()
        if self._library.write_file(0, port, source, length, ctypes.byref(written)) == 0:
            raise self._library.os_error(self.name)
        return written.value

    @property
    def write_timeout(self) -> Optional[float]:
        """Seconds a write may take (None: no limit, as by default). On Linux
        only: a Windows port's writes are synchronous and cannot be bounded."""
        return self._write_timeout

    @write_timeout.setter
    def write_timeout(self, seconds: Optional[float]) -> None:
        if seconds is not None:
            if sys.platform == "win32":
                raise io.UnsupportedOperation("a Windows port's writes cannot be bounded")
            deadline_after(seconds)  # refuses a value below 0
        self._write_timeout = seconds

    def flush(self) -> None:
        """Returns once everything written has left the driver."""
        _line.drain(self._os_handle())

    def reset_output_buffer(self) -> None:
        """Drops what the driver holds of the output, unsent."""
        _line.discard(self._os_handle(), output=True)

    @property
    def out_waiting(self) -> int:
        """Bytes written and not yet sent by the driver."""
        return _line.output_queued(self._os_handle())

    def _control_line(self, line: str) -> bool:
        self._os_handle()
        assert self._shared is not None
        return self._shared.lines[line]

    def _set_control_line(self, line: str, on: bool) -> None:
        _line.set_control_line(self._os_handle(), line, bool(on))
        assert self._shared is not None
        self._shared.lines[line] = bool(on)

    @property
    def dtr(self) -> bool:
        """DTR as last set (the open raises it); set to raise or drop it."""
        return self._control_line("dtr")

    @dtr.setter
    def dtr(self, on: bool) -> None:
        self._set_control_line("dtr", on)

    @property
    def rts(self) -> bool:
        """RTS as last set (the open raises it); set to raise or drop it."""
        return self._control_line("rts")

    @rts.setter
    def rts(self, on: bool) -> None:
        self._set_control_line("rts", on)

    @property
    def cts(self) -> bool:
        return _line.status_line(self._os_handle(), "cts")

    @property
    def dsr(self) -> bool:
        return _line.status_line(self._os_handle(), "dsr")

    @property
    def ri(self) -> bool:
        return _line.status_line(self._os_handle(), "ri")

    @property
    def cd(self) -> bool:
        return _line.status_line(self._os_handle(), "cd")

    @property
    def break_condition(self) -> bool:
        """Whether the line is held in a break, as last set."""
        return self._control_line("break")

    @break_condition.setter
    def break_condition(self, on: bool) -> None:
        _line.set_break(self._os_handle(), bool(on))
        assert self._shared is not None
        self._shared.lines["break"] = bool(on)

    def send_break(self, duration: float = _BREAK_S) -> None:
        """Holds the line in a break for `duration` seconds."""
        self.break_condition = True
        try:
            time.sleep(duration)
        finally:
            self.break_condition = False

    def pump(self, channel: int) -> int:
        """Takes in at most one frame from the port; returns the bytes buffered
        for `channel`. Waits for a payload that has begun (up to the library's
        30 s); Ctrl-C ends the wait, and the frame then comes in all the same."""
        channel = _channel(channel)
        shared, port, library = self._shared, self._port(), self._library

        def pump_once() -> int:
            settled = library.intake.pump(library, port) is None
            self._note_pumps(shared, settled)
            return 0

        if shared is not None:
            shared.settled = False
        library.calls.pump(self._ready(shared), pump_once)
        return library.received.buffered(channel)

    def read(self, channel: int, n: int) -> bytes:
        """Takes exactly `n` bytes from the front of the channel's buffer.
        Raises NotBufferedError, taking nothing, when fewer are buffered."""
        channel, n = _channel(channel), _length(n)
        taken = self._library.received.take(channel, n)
        if taken is None:
            raise NotBufferedError("channel %d holds fewer than %d bytes" % (channel, n))
        return taken

    def receive(self, channel: int, timeout: Optional[float] = None) -> bytes:
        """Everything buffered for `channel` (b"" when nothing is). With no
        timeout: after one pump, as `pump` makes it. With a timeout in
        seconds: takes in frames until bytes for `channel` are buffered, or
        a frame of the other channel came in (then b"", so a loop over both
        channels goes on to it at once), returning b"" once the timeout has
        passed; a payload still coming in then is kept for a later call."""
        channel = _channel(channel)
        received = self._library.received
        if timeout is None:
            self.pump(channel)
        else:
            others = received.frames_added(1 - channel)
            self._gather(lambda: received.buffered(channel) > 0 or received.frames_added(1 - channel) != others,
                         deadline_after(timeout))
        return received.take_at_most(channel, _MAX_LENGTH)

    def receive_payload(self, timeout: Optional[float] = None) -> Optional[Tuple[int, bytes]]:
        """The next payload of either channel, whole as its frame brought it,
        as (channel, payload); None when `timeout` seconds pass first (None:
        waits as long as it takes). A frame with an empty payload is not seen."""
        received = self._library.received
        found: List[Tuple[int, bytes]] = []

        def next_payload() -> bool:
            payload = received.next_payload()
            if payload is not None:
                found.append(payload)
            return bool(found)

        self._gather(next_payload, deadline_after(timeout))
        return found[0] if found else None

    def payloads(self, timeout: Optional[float] = None) -> Iterator[Tuple[int, bytes]]:
        """(channel, payload) for each frame as it comes, until `timeout`
        seconds pass with none (None: for ever)."""
        while True:
            payload = self.receive_payload(timeout)
            if payload is None:
                return
            yield payload

    def channel(self, channel: int) -> "Channel":
        """Channel 0 or 1 as a file-like reader with pyserial's reading names."""
        channel = _channel(channel)
        if channel not in self._channels:
            self._channels[channel] = Channel(self, channel)
        return self._channels[channel]

    def reset_input_buffer(self) -> None:
        """Drops both channels' buffered bytes, with every frame already queued
        on the port (taken in first, so the next frame starts at its header)."""
        self._take_in_queued(until_settled=True)
        self._library.received.drop([0, 1])

    def cancel_read(self) -> None:
        """Ends a read of this port that waits in another thread (it returns
        what it has); with none waiting, the next read ends at once."""
        self._cancel.set()

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Blocks until the port holds a frame's header at least (what `pump`
        takes in), with no CPU spent meanwhile; False when `timeout` seconds
        pass first (None: no limit). Ctrl-C ends it."""
        return wait_for_frame(self._waiting_line, self._os_handle(), deadline_after(timeout))

    @property
    def in_waiting(self) -> int:
        """Bytes the system holds for the port, not yet taken by a pump
        (headers included; a channel's `in_waiting` counts its payload bytes)."""
        return _line.queued(self._os_handle())

    def fileno(self) -> int:
        """The port's file descriptor (Linux), for select and selectors; raises
        io.UnsupportedOperation on Windows."""
        return _line.fileno(self._os_handle())

    # --- taking frames in ----------------------------------------------------------

    def _gather(self, done: Callable[[], bool], deadline: Optional[float]) -> bool:
        """Takes frames in until `done()`; False when the deadline passes or a
        cancel_read comes first. Each step either runs the pumps or waits on
        the port, so it never spins."""
        first = True
        while not done():
            if self._cancel.consume() or (not first and seconds_left(deadline) == 0):
                return False
            first = False
            self._take_in(deadline)
        return True

    def _take_in(self, deadline: Optional[float]) -> None:
        shared = self._shared
        if shared is None:
            raise ValueError("I/O on a closed port")
        # After a pump that took nothing, only new bytes on the port can bring a frame.
        if shared.settled and not wait_for_frame(self._waiting_line, self._os_handle(), deadline,
                                                 pumped_at=shared.pumped_at):
            return
        self._run_pumps(shared, deadline)

    def _take_in_queued(self, until_settled: bool = False) -> None:
        """Takes in the frames already queued, waiting for none."""
        for _ in range(64 if until_settled else 1):
            shared = self._shared
            if shared is None:
                raise ValueError("I/O on a closed port")
            if shared.settled and _line.queued(self._os_handle()) < _HEADER:
                return
            self._run_pumps(shared, deadline_after(0))

    def _run_pumps(self, shared: _SharedHandle, deadline: Optional[float]) -> None:
        port, library = self._port(), self._library

        def run() -> int:
            self._note_pumps(shared, library.intake.run(library, port))
            return 0

        # Until the run ends, frames may be coming in from it: no wait on the port meanwhile.
        shared.settled = False
        library.calls.pump(self._ready(shared), run, deadline, self._cancel.event.is_set)

    def _note_pumps(self, shared: Optional[_SharedHandle], settled: bool) -> None:
        """Under the call lock, after pumps: whether the last took nothing, and
        what was queued then."""
        if shared is None:
            return
        shared.settled = settled
        try:
            shared.pumped_at = _line.queued(_port_value(shared.handle)) if settled else None
        except OSError:
            shared.pumped_at = None

    @staticmethod
    def _ready(shared: Optional[_SharedHandle]) -> Callable[[], None]:
        def still_open() -> None:
            if shared is None or not shared.open:
                raise ValueError("I/O on a closed port")

        return still_open

    def get_settings(self) -> Settings:
        """The line's settings, read from the port: baudrate, bytesize, parity, stopbits, xonxoff, rtscts."""
        return _line.read_settings(self._os_handle())

    def apply_settings(self, settings: Dict[str, Any]) -> None:
        """Sets the settings given (as named by get_settings); the others stay.
        ValueError or TypeError for a value that is not a setting, OSError
        with the system's reason when the port refuses one."""
        _line.apply_settings(self._os_handle(), checked(settings))

    def close(self, channel: int = 0) -> None:
        """Closes this port; the library's handle is closed with the last port
        of its name. While debug mode is on, a close with channel 0 leaves the
        port open; any other channel switches debug mode off and closes.
        Raises OSError when the system's close fails (the port is closed all
        the same). During a pump of another thread the handle's close is made
        once the pump returns, and a failure of it goes unreported."""
        if self._shared is None:
            return
        channel = operator.index(channel)
        library = self._library
        if channel != 0:
            library.debug_mode = False
        elif library.debug_mode:
            return
        shared, self._shared = self._shared, None
        name = self.name
        self._cancel.close()

        def release_share() -> Optional[OSError]:
            shared.shares -= 1
            if shared.shares > 0:
                if channel != 0:
                    library.set_debug_mode(0, 0)
                return None
            library.clear_os_error()
            closed = library.close_handle(channel, _port_value(shared.handle))
            shared.open = False
            del library.open_handles[shared.handle]
            return None if closed else library.os_error(name)

        error = library.calls.close(release_share)
        if error is not None:
            raise error

    @property
    def debug_mode(self) -> bool:
        """Whether closes with channel 0 leave ports open. Process-wide, like the
        library's flag; only the low 8 bits of a value set count."""
        return self._library.debug_mode

    @debug_mode.setter
    def debug_mode(self, value: int) -> None:
        byte = operator.index(value) & 0xFF

        def set_debug_mode() -> None:
            self._library.debug_mode = self._library.set_debug_mode(0, byte) != 0

        self._library.calls.run(set_debug_mode)

    def _port(self) -> int:
        if self._shared is None:
            raise ValueError("I/O on a closed port")
        return _port_value(self._shared.handle)

    _os_handle = _port

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._shared is None:
            return "<lanewire.Port closed>"
        return "<lanewire.Port %r handle %d>" % (self.name, self._shared.handle)


class Channel:
    """One channel of a port as a file-like reader, named as pyserial names
    its reads. Its bytes are one stream: payloads of several frames run
    together (use Port.receive_payload to have them apart). `timeout` is as
    pyserial's: None waits until a read is satisfied, 0 returns at once with
    what is there, a number of seconds returns what came by then."""

    def __init__(self, port: Port, channel: int) -> None:
        self._port = port
        self.channel = channel
        self._timeout: Optional[float] = None

    @property
    def port(self) -> Port:
        return self._port

    @property
    def timeout(self) -> Optional[float]:
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        deadline_after(seconds)  # refuses a value below 0
        self._timeout = seconds

    @property
    def in_waiting(self) -> int:
        """Payload bytes buffered for this channel, after taking in the frames already queued."""
        self._port._take_in_queued()
        return self._received.buffered(self.channel)

    @property
    def _received(self) -> Received:
        return self._port._library.received

    def readable(self) -> bool:
        return True

    def read(self, size: int = 1) -> bytes:
        """Up to `size` bytes: `size` of them unless the timeout passes first."""
        size = _length(size)
        channel, received = self.channel, self._received
        if received.buffered(channel) < size:
            self._port._gather(lambda: received.buffered(channel) >= size, deadline_after(self._timeout))
        return bytes(received.take_at_most(channel, size))

    def read_until(self, expected: bytes = b"\n", size: Optional[int] = None) -> bytes:
        """Bytes up to and including `expected`, or `size` bytes, whichever
        comes first; what came when the timeout passes first."""
        expected = bytes(expected)
        limit = _MAX_LENGTH if size is None else _length(size)
        channel, received = self.channel, self._received
        found = [-1]
        searched = [0]

        def done() -> bool:
            buffered = received.buffered(channel)
            found[0] = received.find(channel, expected, searched[0])
            searched[0] = max(0, buffered - len(expected) + 1)
            return found[0] >= 0 or buffered >= limit

        if not done():
            self._port._gather(done, deadline_after(self._timeout))
        end = found[0] if found[0] >= 0 else received.buffered(channel)
        return bytes(received.take_at_most(channel, min(end, limit)))

    def readline(self, size: Optional[int] = -1) -> bytes:
        """A line, its b"\n" included (see read_until)."""
        return self.read_until(b"\n", None if size is None or size < 0 else size)

    def readlines(self, hint: int = -1) -> List[bytes]:
        """Lines until a read returns none (at a timeout), or until they hold `hint` bytes."""
        lines: List[bytes] = []
        total = 0
        for line in self:
            lines.append(line)
            total += len(line)
            if 0 < hint <= total:
                break
        return lines

    def readinto(self, buffer: Any) -> int:
        """Reads into a writable bytes-like object as `read(len(buffer))`; the count read."""
        view = memoryview(buffer).cast("B")
        data = self.read(view.nbytes)
        view[:len(data)] = data
        return len(data)

    def reset_input_buffer(self) -> None:
        """Drops this channel's buffered bytes, with its frames already queued
        on the port; the other channel's stay."""
        self._port._take_in_queued(until_settled=True)
        self._received.drop([self.channel])

    def cancel_read(self) -> None:
        self._port.cancel_read()

    def __iter__(self) -> "Channel":
        return self

    def __next__(self) -> bytes:
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def __repr__(self) -> str:
        return "<lanewire.Channel %d of %r>" % (self.channel, self._port)
