"""The wait for a frame's header, on a virtual clock: it ends when the pump
has something to take or at the deadline, and never spins meanwhile."""
import pytest

from lanewire.frame_wait import wait_for_frame


class VirtualLine:
    """A port whose queue grows at scripted times; `trouble` makes every poll
    end at once with nothing readable, as a hung-up line does."""

    def __init__(self, arrivals, trouble=False):
        self.arrivals = arrivals  # (time, bytes queued from then on)
        self.trouble = trouble
        self.now = 0.0
        self.calls = 0

    def queued(self, handle):
        return max([count for at, count in self.arrivals if at <= self.now], default=0)

    def wait_readable(self, handle, seconds):
        self.calls += 1
        if self.trouble:
            return False
        coming = [at for at, _ in self.arrivals if at > self.now]
        if self.queued(handle) == 0 and coming and min(coming) - self.now <= seconds:
            self.now = min(coming)
            return True
        self.now += seconds if self.queued(handle) == 0 else 0
        return self.queued(handle) > 0

    def sleep(self, seconds):
        self.calls += 1
        self.now += seconds


@pytest.mark.parametrize("arrivals, trouble, deadline, expected, ends_at, most_calls", [
    ([], False, 1.0, False, 1.0, 1),                    # idle: one poll for the whole wait
    ([(0.4, 12)], False, 1.0, True, 0.4, 1),            # a header arrives
    ([(0.4, 40)], False, None, True, 0.4, 1),           # no deadline
    ([(0.0, 12)], False, 0.0, True, 0.0, 0),            # already there, even at a deadline of now
    ([(0.1, 5), (0.5, 12)], False, 1.0, True, 0.5, 45),  # part of a header: counted every 10 ms
    ([(0.1, 5)], False, 0.3, False, 0.3, 25),           # and the rest never comes
    ([], True, 1.0, False, 1.0, 25),                    # a hung-up line: 100 ms sleeps, not a spin
])
def test_wait_for_frame(arrivals, trouble, deadline, expected, ends_at, most_calls):
    line = VirtualLine(arrivals, trouble)
    assert wait_for_frame(line, 3, deadline, clock=lambda: line.now) is expected
    assert line.now == pytest.approx(ends_at)
    assert line.calls <= most_calls
