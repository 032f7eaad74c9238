"""The wait for a frame's header, on a virtual clock: it ends when the pump
has something to take or at the deadline, and never spins meanwhile."""
import pytest

from lanewire.frame_wait import wait_for_frame


class VirtualLine:
    """A port whose queue grows at scripted times; `trouble` makes every poll
    end at once with nothing readable, as a hung-up line does."""

    def __init__(self, arrivals, trouble=False, cancel_at=None):
        self.arrivals = arrivals  # (time, bytes queued from then on)
        self.trouble = trouble
        self.cancel_at = cancel_at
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

    def cancelled(self):
        return self.cancel_at is not None and self.now >= self.cancel_at


# A header written as a line at 115200 baud writes it: a byte every 87 us from t = 0.1.
TRICKLE = [(0.1 + index * 87e-6, index + 1) for index in range(12)]
HEADER_DONE = TRICKLE[-1][0]


@pytest.mark.parametrize("arrivals, trouble, deadline, pumped_at, expected, earliest, latest, most_calls", [
    ([], False, 1.0, None, False, 1.0, 1.0, 1),                   # idle: one poll for the whole wait
    ([(0.4, 12)], False, 1.0, None, True, 0.4, 0.4, 1),           # a header arrives
    ([(0.4, 40)], False, None, None, True, 0.4, 0.4, 1),          # no deadline
    ([(0.0, 12)], False, 0.0, None, True, 0.0, 0.0, 0),           # already there, even at a deadline of now
    (TRICKLE, False, 1.0, None, True, HEADER_DONE, HEADER_DONE + 0.001, 30),  # seen within a millisecond
    ([(0.1, 5), (0.11, 12)], False, 1.0, None, True, 0.11, 0.1105, 30),  # a writer's pause mid-header
    ([(0.1, 5)], False, 0.6, None, False, 0.6, 0.6, 35),          # part of one that stays: counted ever less often
    ([(0.1, 5)], False, 0.6, 0, True, 0.12, 0.125, 45),           # ...but new since a pump took nothing: worth one
    ([(0.1, 5)], False, 0.6, 5, False, 0.6, 0.6, 35),             # ...and not again for the same count
    ([], True, 1.0, None, False, 1.0, 1.0, 25),                   # a hung-up line: 100 ms sleeps, not a spin
])
def test_wait_for_frame(arrivals, trouble, deadline, pumped_at, expected, earliest, latest, most_calls):
    line = VirtualLine(arrivals, trouble)
    assert wait_for_frame(line, 3, deadline, clock=lambda: line.now, pumped_at=pumped_at) is expected
    assert earliest - 1e-9 <= line.now <= latest + 1e-9
    assert line.calls <= most_calls


def test_a_cancelled_wait_ends_at_once():
    line = VirtualLine([(0.1, 5)], cancel_at=0.2)
    assert wait_for_frame(line, 3, None, clock=lambda: line.now) is False
    assert 0.2 <= line.now < 0.31
