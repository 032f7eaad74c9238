"""Waiting, without spinning, until a port holds what the receive pump takes:
a frame's header at least (with fewer bytes queued the pump takes nothing)."""
import time
from typing import Callable, Optional, Protocol

FRAME_HEADER_SIZE = 12
# Part of a header is queued: the rest is on its way, and is counted this often.
PARTIAL_HEADER_POLL_S = 0.01
# The line reports trouble (a hang-up) and every poll would end at once: sleep instead.
TROUBLE_POLL_S = 0.1


class Line(Protocol):
    def queued(self, handle: int) -> int: ...

    def wait_readable(self, handle: int, seconds: float) -> bool: ...

    def sleep(self, seconds: float) -> None: ...


def wait_for_frame(line: Line, handle: int, deadline: Optional[float],
                   clock: Callable[[], float] = time.monotonic) -> bool:
    """True once a frame header's worth of bytes is queued on the port; False
    when `deadline` (a `clock` value; None: none) passes first."""
    def seconds_left() -> float:
        return float("inf") if deadline is None else max(0.0, deadline - clock())

    while True:
        queued = line.queued(handle)
        if queued >= FRAME_HEADER_SIZE:
            return True
        if seconds_left() == 0:
            return False
        if queued == 0 and line.wait_readable(handle, seconds_left()):
            continue
        left = seconds_left()
        if left == 0:
            return False
        line.sleep(min(left, PARTIAL_HEADER_POLL_S if queued else TROUBLE_POLL_S))
