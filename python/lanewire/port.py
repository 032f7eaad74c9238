"""A serial port opened through lanewire, with results as Python values."""
import ctypes
import operator
import os
import sys
from typing import Any, Dict, Generic, Optional, TypeVar, Union, overload

from .frame_wait import wait_for_frame
from .library import Library, PathLike, load
from .library_calls import deadline_after
from .line_settings import Settings, checked

_MAX_LENGTH = 0xFFFFFFFF
_PORT_BITS = ctypes.sizeof(ctypes.c_size_t) * 8
if sys.platform == "win32":
    from . import line_windows as _line
else:
    from . import line_posix as _line

Buffer = Union[bytes, bytearray, memoryview]
T = TypeVar("T")


class NotBufferedError(LookupError):
    """A read asked for more bytes than the channel's buffer holds; nothing was taken."""


class _SharedHandle:
    """One handle of the library, shared by the open Ports of one name. The
    library closes it for all of them at once, so it is closed only when the
    last of them closes. Changed only under the library's call lock."""

    def __init__(self, handle: int) -> None:
        self.handle = handle
        self.shares = 0
        self.open = True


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
            shared = library.open_handles.setdefault(handle, _SharedHandle(handle))
            shared.shares += 1
            return shared

        self._shared = library.calls.run(open_share)
        self.name = name
        return self

    def write(self, data: Buffer) -> int:
        """Writes the bytes unchanged; returns how many were written. Raises OSError on failure."""
        view = memoryview(data).cast("B")
        length = _length(view.nbytes)
        port = self._port()
        source = (ctypes.c_char * length).from_buffer_copy(view)
        written = ctypes.c_uint32(0)
        self._library.clear_os_error()
        if self._library.write_file(0, port, source, length, ctypes.byref(written)) == 0:
            raise self._library.os_error(self.name)
        return written.value

    def pump(self, channel: int) -> int:
        """Takes in at most one frame from the port; returns the bytes buffered
        for `channel`. Waits for a payload that has begun (up to the library's
        30 s); Ctrl-C ends the wait, and the frame then comes in all the same."""
        size = self._pump(_channel(channel), None)
        assert size is not None
        return size

    def read(self, channel: int, n: int) -> bytes:
        """Takes exactly `n` bytes from the front of the channel's buffer.
        Raises NotBufferedError, taking nothing, when fewer are buffered."""
        channel, n = _channel(channel), _length(n)
        taken = self._take(channel, n, None)
        if taken is None:
            raise NotBufferedError("channel %d holds fewer than %d bytes" % (channel, n))
        return taken

    def receive(self, channel: int, timeout: Optional[float] = None) -> bytes:
        """Everything buffered for `channel` (b"" when nothing is). With no
        timeout: after one pump, as `pump` makes it. With a timeout in
        seconds: waits on the port and pumps until bytes for `channel` are
        buffered, returning b"" once the timeout has passed; a payload still
        coming in then is kept for a later call."""
        channel = _channel(channel)
        if timeout is None:
            return self._take(channel, self.pump(channel), None) or b""
        deadline = deadline_after(timeout)
        while True:
            size = self._pump(channel, deadline)
            if size is None:
                return b""
            if size:
                return self._take(channel, size, deadline) or b""
            if not wait_for_frame(_line, self._os_handle(), deadline):
                return b""

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Blocks until the port holds a frame's header at least (what `pump`
        takes in), with no CPU spent meanwhile; False when `timeout` seconds
        pass first (None: no limit). Ctrl-C ends it."""
        return wait_for_frame(_line, self._os_handle(), deadline_after(timeout))

    @property
    def in_waiting(self) -> int:
        """Bytes the system holds for the port, not yet taken by a pump."""
        return _line.queued(self._os_handle())

    def fileno(self) -> int:
        """The port's file descriptor (Linux), for select and selectors; raises
        io.UnsupportedOperation on Windows."""
        return _line.fileno(self._os_handle())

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

    def _pump(self, channel: int, deadline: Optional[float]) -> Optional[int]:
        shared, port, library = self._shared, self._port(), self._library

        def still_open() -> None:
            if shared is None or not shared.open:
                raise ValueError("I/O on a closed port")

        return library.calls.pump(still_open, lambda: library.get_receive_size(channel, port), deadline)

    def _take(self, channel: int, n: int, deadline: Optional[float]) -> Optional[bytes]:
        """`n` bytes from the channel's buffer; None when fewer are buffered or
        the call lock cannot be had by `deadline`."""
        destination = ctypes.create_string_buffer(n)
        taken = ctypes.c_uint32(0)

        def read() -> Optional[bytes]:
            if self._library.read_file(channel, 0, destination, n, ctypes.byref(taken)) != 1:
                return None
            return destination.raw[:taken.value]

        return self._library.calls.run(read, deadline)

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._shared is None:
            return "<lanewire.Port closed>"
        return "<lanewire.Port %r handle %d>" % (self.name, self._shared.handle)
