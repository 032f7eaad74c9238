"""The payloads the binding has taken out of the library, per channel, with
the boundaries of the frames they came in.

Each channel's bytes are one stream (read in any pieces), and beside them the
order in which frames of either channel arrived, so the next payload can be
handed over whole with its channel. Reading part of a channel's stream uses
up its earliest frames first; a payload then comes out as what is left of it.
The pump's thread adds while a caller may take, so every call holds the lock.
"""
import threading
from collections import deque
from typing import Deque, List, Optional, Tuple

# A channel's buffer is compacted once its dead front outweighs its live bytes.
_COMPACT_AT = 4096


class _Stream:
    def __init__(self) -> None:
        self.data = bytearray()
        self.start = 0
        self.frames: Deque[int] = deque()  # bytes left of each frame, oldest first
        self.used_frames = 0  # frames emptied by stream reads, still listed in the arrival order

    def __len__(self) -> int:
        return len(self.data) - self.start

    def take_bytes(self, n: int) -> bytes:
        taken = bytes(self.data[self.start:self.start + n])
        self.start += n
        if self.start >= _COMPACT_AT and self.start * 2 >= len(self.data):
            del self.data[:self.start]
            self.start = 0
        return taken

    def take(self, n: int) -> bytes:
        """The first `n` bytes, using up the frames they belong to."""
        taken = self.take_bytes(n)
        while n and self.frames:
            if self.frames[0] > n:
                self.frames[0] -= n
                break
            n -= self.frames.popleft()
            self.used_frames += 1
        return taken


class Received:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._streams = (_Stream(), _Stream())
        self._arrivals: Deque[int] = deque()  # the channel of each frame, oldest first
        self._counts = [0, 0]  # frames added per channel, ever

    def add(self, channel: int, payload: "bytes | bytearray | memoryview") -> None:
        if not payload:
            return
        with self._lock:
            stream = self._streams[channel]
            stream.data += payload
            stream.frames.append(len(payload))
            self._arrivals.append(channel)
            self._counts[channel] += 1

    def frames_added(self, channel: int) -> int:
        """How many frames have come for the channel so far."""
        with self._lock:
            return self._counts[channel]

    def buffered(self, channel: int) -> int:
        with self._lock:
            return len(self._streams[channel])

    def take(self, channel: int, n: int) -> Optional[bytes]:
        """The first `n` bytes of the channel's stream; None, taking nothing, when fewer are buffered."""
        with self._lock:
            stream = self._streams[channel]
            return stream.take(n) if n <= len(stream) else None

    def take_at_most(self, channel: int, n: int) -> bytes:
        with self._lock:
            stream = self._streams[channel]
            return stream.take(min(n, len(stream)))

    def find(self, channel: int, expected: bytes, start: int = 0) -> int:
        """How many bytes of the channel's stream end with the first `expected`
        found at or after `start`; -1 when it is not buffered yet."""
        with self._lock:
            stream = self._streams[channel]
            at = stream.data.find(expected, stream.start + start)
            return -1 if at < 0 else at - stream.start + len(expected)

    def next_payload(self) -> Optional[Tuple[int, bytes]]:
        """The oldest frame's payload (what stream reads left of it) with its channel, or None."""
        with self._lock:
            while self._arrivals:
                channel = self._arrivals.popleft()
                stream = self._streams[channel]
                if stream.used_frames:
                    stream.used_frames -= 1
                    continue
                return channel, stream.take_bytes(stream.frames.popleft())
            return None

    def drop(self, channels: List[int]) -> None:
        """Forgets every byte and frame of the channels given."""
        with self._lock:
            for channel in channels:
                stream = self._streams[channel]
                stream.used_frames += len(stream.frames)
                stream.frames.clear()
                stream.data = bytearray()
                stream.start = 0
