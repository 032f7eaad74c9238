"""The payloads the binding has taken out of the library, per channel, with
the boundaries of the frames they came in.

Each channel's bytes are one stream (read in any pieces), kept as the
payloads they came as, and beside them the order in which frames of either
channel arrived, so the next payload can be handed over whole, uncopied, with
its channel. Reading part of a channel's stream uses up its earliest
payloads first; a payload then comes out as what is left of it. The pump's
thread adds while a caller may take, so every call holds the lock.
"""
import threading
from collections import deque
from typing import Deque, List, Optional, Tuple


class _Stream:
    def __init__(self) -> None:
        self.payloads: Deque[bytes] = deque()
        self.start = 0  # bytes of the first payload already read
        self.size = 0
        self.used_payloads = 0  # emptied by stream reads, still listed in the arrival order

    def take(self, n: int) -> bytes:
        """The first `n` bytes (at most what is buffered), using up the payloads they belong to."""
        pieces: List[bytes] = []
        self.size -= n
        while n:
            first = self.payloads[0]
            left = len(first) - self.start
            if left > n:
                pieces.append(first[self.start:self.start + n])
                self.start += n
                break
            pieces.append(first[self.start:] if self.start else first)
            self.payloads.popleft()
            self.start = 0
            self.used_payloads += 1
            n -= left
        return pieces[0] if len(pieces) == 1 else b"".join(pieces)

    def take_payload(self) -> bytes:
        first = self.payloads.popleft()
        taken = first[self.start:] if self.start else first
        self.size -= len(taken)
        self.start = 0
        return taken

    def joined(self) -> bytes:
        joined = b"".join(self.payloads)
        return joined[self.start:] if self.start else joined


class Received:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._streams = (_Stream(), _Stream())
        self._arrivals: Deque[int] = deque()  # the channel of each frame, oldest first
        self._counts = [0, 0]  # frames added per channel, ever

    def add(self, channel: int, payload: bytes) -> None:
        if not payload:
            return
        with self._lock:
            stream = self._streams[channel]
            stream.payloads.append(payload)
            stream.size += len(payload)
            self._arrivals.append(channel)
            self._counts[channel] += 1

    def frames_added(self, channel: int) -> int:
        """How many frames have come for the channel so far."""
        with self._lock:
            return self._counts[channel]

    def buffered(self, channel: int) -> int:
        with self._lock:
            return self._streams[channel].size

    def take(self, channel: int, n: int) -> Optional[bytes]:
        """The first `n` bytes of the channel's stream; None, taking nothing, when fewer are buffered."""
        with self._lock:
            stream = self._streams[channel]
            return stream.take(n) if n <= stream.size else None

    def take_at_most(self, channel: int, n: int) -> bytes:
        with self._lock:
            stream = self._streams[channel]
            return stream.take(min(n, stream.size))

    def find(self, channel: int, expected: bytes, start: int = 0) -> int:
        """How many bytes of the channel's stream end with the first `expected`
        found at or after `start`; -1 when it is not buffered yet."""
        with self._lock:
            at = self._streams[channel].joined().find(expected, start)
            return -1 if at < 0 else at + len(expected)

    def next_payload(self) -> Optional[Tuple[int, bytes]]:
        """The oldest frame's payload (what stream reads left of it) with its channel, or None."""
        with self._lock:
            while self._arrivals:
                channel = self._arrivals.popleft()
                stream = self._streams[channel]
                if stream.used_payloads:
                    stream.used_payloads -= 1
                    continue
                return channel, stream.take_payload()
            return None

    def drop(self, channels: List[int]) -> None:
        """Forgets every byte and frame of the channels given."""
        with self._lock:
            for channel in channels:
                stream = self._streams[channel]
                stream.used_payloads += len(stream.payloads)
                stream.payloads.clear()
                stream.start = stream.size = 0
