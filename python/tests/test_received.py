"""The binding's own buffers, with no port: each channel's bytes as a stream
beside the frames they came in, and the intake that finds a payload's length
through the library's all-or-nothing buffer read."""
import ctypes

import pytest

from lanewire.intake import Intake
from lanewire.received import Received


def test_payloads_come_out_whole_in_arrival_order_after_stream_reads_used_some():
    received = Received()
    for channel, payload in [(0, b"abc"), (1, b"XY"), (0, b"defg"), (0, b"h")]:
        received.add(channel, payload)
    assert received.take(0, 4) == b"abcd"  # all of the first frame and one byte of the third
    assert received.take(0, 5) is None     # more than is buffered: nothing taken
    assert received.next_payload() == (1, b"XY")
    assert received.next_payload() == (0, b"efg")
    assert received.find(0, b"h") == 1
    assert received.next_payload() == (0, b"h")
    assert received.next_payload() is None
    assert [received.buffered(channel) for channel in (0, 1)] == [0, 0]


def test_drop_forgets_one_channel_and_its_frames_only():
    received = Received()
    for channel, payload in [(0, b"old"), (1, b"kept"), (0, b"older")]:
        received.add(channel, payload)
    received.drop([0])
    received.add(0, b"new")
    assert [received.next_payload(), received.next_payload(), received.next_payload()] == \
        [(1, b"kept"), (0, b"new"), None]


class FakeLibrary:
    """The library's two buffers as the interface gives them: the pump reports
    the asked channel's size, the read takes exactly what is asked or nothing."""

    def __init__(self, frames):
        self.frames = list(frames)
        self.buffers = [bytearray(), bytearray()]
        self.reads = 0

    def get_receive_size(self, channel, port):
        if self.frames:
            frame_channel, payload = self.frames.pop(0)
            self.buffers[frame_channel] += payload
        return len(self.buffers[channel])

    def read_file(self, channel, port, destination, length, taken):
        self.reads += 1
        if length > len(self.buffers[channel]):
            return 0
        ctypes.memmove(destination, bytes(self.buffers[channel][:length]), length)
        del self.buffers[channel][:length]
        return 1


@pytest.mark.parametrize("lengths", [
    [1, 2, 3, 7, 8, 9, 255, 256, 4097],   # each frame for the channel not asked about, of a new length
    [300, 300, 299, 301, 1],               # around the last length, which is tried first
])
def test_the_intake_finds_every_payload_of_either_channel_whole(lengths):
    frames = []
    for index, length in enumerate(lengths):
        frames += [(1, bytes([index]) * length), (0, b"z" * (index + 1))]
    library = FakeLibrary(frames)
    intake = Intake(Received())
    while intake.pump(library, 7) is not None:
        pass
    assert [intake.received.next_payload() for _ in frames] == frames
    assert library.buffers == [bytearray(), bytearray()]


def test_a_run_of_pumps_stops_when_a_pump_takes_nothing_or_at_its_bound():
    library = FakeLibrary([(0, b"x")] * 300)
    intake = Intake(Received())
    assert intake.run(library, 7) is False  # stopped at 256 frames, more perhaps queued
    assert intake.received.buffered(0) == 256
    assert intake.run(library, 7) is True
    assert intake.received.buffered(0) == 300
