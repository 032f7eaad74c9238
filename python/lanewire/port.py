"""A serial port opened through lanewire, with results as Python values."""
import operator
import os
import sys

import ctypes

from .library import Library, load

_MAX_LENGTH = 0xFFFFFFFF
_PORT_BITS = ctypes.sizeof(ctypes.c_size_t) * 8


class NotBufferedError(LookupError):
    """A read asked for more bytes than the channel's buffer holds; nothing was taken."""


def _channel(channel):
    channel = operator.index(channel)
    if channel not in (0, 1):
        raise ValueError("channel must be 0 or 1, not %d" % channel)
    return channel


def _length(n):
    n = operator.index(n)
    if not 0 <= n <= _MAX_LENGTH:
        raise ValueError("length must be from 0 to %d, not %d" % (_MAX_LENGTH, n))
    return n


def _encode_name(name):
    name = os.fspath(name)
    if isinstance(name, str):
        # The Windows build opens ports with the ANSI call.
        name = name.encode("mbcs") if sys.platform == "win32" else os.fsencode(name)
    if b"\0" in name:
        raise ValueError("port name has an embedded null byte")
    return name


class Port:
    """A serial port opened through lanewire.

    Opens of one name share one handle, and one close ends it for all of them.
    The receive buffers of channels 0 and 1 belong to the process, not to a
    port: `read` serves them with the port closed too. The library takes no
    lock outside the pump: serialise opens, closes and reads yourself.
    """

    def __init__(self, name=None, library=None):
        self._library = library if isinstance(library, Library) else load(library)
        self._handle = None
        self.name = None
        if name is not None:
            self.open(name)

    @property
    def handle(self):
        """The port's handle (the file descriptor on Linux), or None when closed."""
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def open(self, name):
        """Opens the port `name` ("COM3", "/dev/ttyUSB0"). Raises OSError when the system cannot."""
        if self._handle is not None:
            raise ValueError("port is open already: %r" % (self.name,))
        encoded = _encode_name(name)
        self._library.clear_os_error()
        handle = self._library.create_file(0, encoded)
        if handle == -1:
            raise self._library.os_error(name)
        self._handle = handle
        self.name = name
        return self

    def write(self, data):
        """Writes the bytes unchanged; returns how many were written. Raises OSError on failure."""
        view = memoryview(data).cast("B")
        length = _length(view.nbytes)
        source = (ctypes.c_char * length).from_buffer_copy(view)
        written = ctypes.c_uint32(0)
        self._library.clear_os_error()
        if self._library.write_file(0, self._port(), source, length, ctypes.byref(written)) == 0:
            raise self._library.os_error(self.name)
        return written.value

    def pump(self, channel):
        """Takes in at most one frame from the port; returns the bytes buffered for `channel`."""
        return self._library.get_receive_size(_channel(channel), self._port())

    def read(self, channel, n):
        """Takes exactly `n` bytes from the front of the channel's buffer.
        Raises NotBufferedError, taking nothing, when fewer are buffered."""
        channel, n = _channel(channel), _length(n)
        destination = ctypes.create_string_buffer(n)
        taken = ctypes.c_uint32(0)
        if self._library.read_file(channel, 0, destination, n, ctypes.byref(taken)) != 1:
            raise NotBufferedError("channel %d holds fewer than %d bytes" % (channel, n))
        return destination.raw[:taken.value]

    def receive(self, channel):
        """Pumps once and takes everything buffered for `channel` (b"" when nothing is)."""
        return self.read(channel, self.pump(channel))

    def close(self, channel=0):
        """Closes the port. While debug mode is on, a close with channel 0 leaves
        it open; any other channel switches debug mode off and closes. Raises
        OSError when the system's close fails (the port is closed all the same)."""
        if self._handle is None:
            return
        channel = operator.index(channel)
        self._library.clear_os_error()
        result = self._library.close_handle(channel, self._port())
        if channel != 0:
            self._library.debug_mode = False
        if self._library.debug_mode:
            return
        self._handle = None
        if result == 0:
            raise self._library.os_error(self.name)

    @property
    def debug_mode(self):
        """Whether closes with channel 0 leave ports open. Process-wide, like the
        library's flag; only the low 8 bits of a value set count."""
        return self._library.debug_mode

    @debug_mode.setter
    def debug_mode(self, value):
        stored = self._library.set_debug_mode(0, operator.index(value) & 0xFF)
        self._library.debug_mode = stored != 0

    def _port(self):
        if self._handle is None:
            raise ValueError("I/O on a closed port")
        # The 32-bit handle sign-extended to pointer width, as the library expects it back.
        return self._handle & ((1 << _PORT_BITS) - 1)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        if self._handle is None:
            return "<lanewire.Port closed>"
        return "<lanewire.Port %r handle %d>" % (self.name, self._handle)
