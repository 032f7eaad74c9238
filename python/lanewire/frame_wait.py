"""Waiting, without spinning, until a port may hold what the receive pump
takes: a frame's header at least (with fewer bytes queued the pump takes
nothing), or new bytes that a library holding part of a header could
complete one with."""
import time
from typing import Callable, Optional, Protocol

FRAME_HEADER_SIZE = 12
# Part of a header is queued: the rest is on its way. It is counted this often
# (at 115200 baud a byte takes 87 us) until the count has stood still for
# STILL_S, then twice as late each time, up to TROUBLE_POLL_S: a header that
# completes, even after a writer's pause, is seen within a millisecond, and
# stray bytes cost next to nothing.
PARTIAL_HEADER_POLL_S = 0.0005
STILL_S = 0.01
# New bytes short of a header that stop coming for this long are worth one
# pump: the library may hold the start of the frame they end.
STALE_PART_S = 0.02
# The line reports trouble (a hang-up) and every poll would end at once: sleep instead.
TROUBLE_POLL_S = 0.1


class Line(Protocol):
    def queued(self, handle: int) -> int: ...

    def wait_readable(self, handle: int, seconds: float) -> bool: ...

    def sleep(self, seconds: float) -> None: ...

    def cancelled(self) -> bool: ...


def wait_for_frame(line: Line, handle: int, deadline: Optional[float],
                   clock: Callable[[], float] = time.monotonic, pumped_at: Optional[int] = None) -> bool:
    """True once a frame header's worth of bytes is queued on the port, or,
    when `pumped_at` is the count queued at the last pump that took nothing,
    once a different count short of a header has stayed put for STALE_PART_S.
    False when `deadline` (a `clock` value; None: none) passes first, or the
    line's wait is cancelled."""
    def seconds_left() -> float:
        return float("inf") if deadline is None else max(0.0, deadline - clock())

    last, still_since, poll = -1, clock(), PARTIAL_HEADER_POLL_S
    while not line.cancelled():
        queued = line.queued(handle)
        if queued >= FRAME_HEADER_SIZE:
            return True
        if queued != last:
            last, still_since, poll = queued, clock(), PARTIAL_HEADER_POLL_S
        elif pumped_at is not None and queued != pumped_at and clock() - still_since >= STALE_PART_S:
            return True
        if seconds_left() == 0:
            return False
        if queued == 0 and line.wait_readable(handle, seconds_left()):
            continue
        left = seconds_left()
        if left == 0:
            return False
        line.sleep(min(left, poll if queued else TROUBLE_POLL_S))
        if clock() - still_since >= STILL_S:
            poll = min(poll * 2, TROUBLE_POLL_S)
    return False
