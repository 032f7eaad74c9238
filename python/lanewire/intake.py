"""Taking frames in: one pump of the library, and the payload it brought
moved at once out of the library's channel buffers into the binding's own
(received.py), where it keeps its frame's boundaries and channel.

The pump reports only the size of the channel it was asked about. With the
library's buffers emptied after every pump, that size is the new payload when
the frame was for that channel; otherwise the other buffer holds it, and the
buffer read (which takes exactly the length asked, or nothing) finds its
length: the length of that channel's last payload first, then by doubling
and halving. A frame with an empty payload leaves no trace. Called only under
the library's call lock (library_calls.py).
"""
import ctypes
from typing import Any, List, Optional, Tuple

from .received import Received

# A run of pumps ends after this many frames or bytes, so a caller waiting for
# the first of them is not held up by a device that keeps sending.
RUN_FRAMES = 256
RUN_BYTES = 1 << 20


class Intake:
    def __init__(self, received: Received) -> None:
        self.received = received
        self._asked = 0  # the channel of the last frame: the next is likely the same
        self._last_length = [0, 0]
        self._space = ctypes.create_string_buffer(4096)
        self._taken = ctypes.c_uint32(0)

    def pump(self, library: Any, port: int) -> Optional[Tuple[int, int]]:
        """One pump on `port`; the channel and payload length of the frame it
        took in, or None when it took in none (or one with no payload)."""
        asked = self._asked
        size = library.get_receive_size(asked, port)
        if size:
            channel, payload = asked, self._take(library, asked, size)
        else:
            channel = 1 - asked
            payload = self._take_all(library, channel)
            if not payload:
                return None
        self.received.add(channel, payload)
        self._asked, self._last_length[channel] = channel, len(payload)
        return channel, len(payload)

    def run(self, library: Any, port: int) -> bool:
        """Pumps until a pump takes nothing; True when it stopped for that,
        False when it stopped at its bound with frames perhaps still queued."""
        frames = volume = 0
        while frames < RUN_FRAMES and volume < RUN_BYTES:
            frame = self.pump(library, port)
            if frame is None:
                return True
            frames, volume = frames + 1, volume + frame[1]
        return False

    def _read(self, library: Any, channel: int, n: int) -> Optional[bytes]:
        if n > len(self._space):
            self._space = ctypes.create_string_buffer(max(n, 2 * len(self._space)))
        if library.read_file(channel, 0, self._space, n, ctypes.byref(self._taken)) != 1:
            return None
        return ctypes.string_at(self._space, n)

    def _take(self, library: Any, channel: int, n: int) -> bytes:
        taken = self._read(library, channel, n)
        assert taken is not None, "the library's buffer holds fewer bytes than it reported"
        return taken

    def _take_all(self, library: Any, channel: int) -> bytes:
        """Everything in the library's buffer of `channel`, its size unknown."""
        pieces: List[bytes] = []
        guess = self._last_length[channel]
        if guess:
            piece = self._read(library, channel, guess)
            if piece is not None:
                pieces.append(piece)
        size = 1
        while True:
            piece = self._read(library, channel, size)
            if piece is None:
                break
            pieces.append(piece)
            size *= 2
        size //= 2
        while size:
            piece = self._read(library, channel, size)
            if piece is not None:
                pieces.append(piece)
            size //= 2
        return b"".join(pieces)
