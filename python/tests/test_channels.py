"""Payloads with their channel, file-like channels and the port's own calls,
on pty pairs, held to what pyserial documents for the calls of the same name
(read honouring `timeout`, read_until with and without a size, readline,
reset_input_buffer, in_waiting, cancel_read, write_timeout)."""
import errno
import threading
import time

import pytest

import lanewire
from conftest import frame, header_of, later, wait_queued


def test_payloads_come_whole_with_their_channel_however_the_line_splits_them(port, device):
    frames = [(0, b"hello"), (1, b"status"), (1, bytes(range(256))), (0, b"x")]
    stream = b"".join(frame(channel, payload) for channel, payload in frames)
    # Split inside a header, between header and payload, and one byte at a time at the end.
    pieces = [stream[:5], stream[5:20], stream[20:300]] + [stream[at:at + 1] for at in range(300, len(stream))]
    timer = later(0, lambda: [device.send(piece) for piece in pieces])
    assert [port.receive_payload(timeout=5) for _ in frames] == frames
    assert port.receive_payload(timeout=0.05) is None
    timer.join()
    device.send(frame(1, b"a") + frame(0, b"b"))
    assert list(port.payloads(timeout=0.1)) == [(1, b"a"), (0, b"b")]


# Bytes queued at the call, bytes sent 0.1 s into it, the size asked, the timeout.
@pytest.mark.parametrize("now, later_on, size, timeout, result, least, most", [
    (b"abc", b"de", 5, None, b"abcde", 0.1, 1.0),  # None: until `size` bytes came
    (b"abc", b"de", 5, 0, b"abc", 0, 0.5),           # 0: what is there, at once (not what comes at 0.1 s)
    (b"abc", b"", 5, 0.2, b"abc", 0.2, 0.6),         # seconds: what came by then
    (b"", b"", 5, 0.2, b"", 0.2, 0.6),
    (b"abcdef", b"", 2, None, b"ab", 0, 0.5),        # never more than `size`, and no wait for more
    (b"", b"", 0, None, b"", 0, 0.5),
])
def test_read_honours_the_channels_timeout(port, device, now, later_on, size, timeout, result, least, most):
    reader = port.channel(0)
    reader.timeout = timeout
    if now:
        device.send(frame(0, now))
        wait_queued(port, 12 + len(now))
    started = time.monotonic()  # before the timer starts, so what it sends comes at least 0.1 s in
    timer = later(0.1, lambda: later_on and device.send(frame(0, later_on)))
    assert reader.read(size) == result
    assert least <= time.monotonic() - started <= most
    timer.join()


@pytest.mark.parametrize("payloads, expected, size, result, rest", [
    ([b"one\ntwo\n"], b"\n", None, b"one\n", b"two\n"),
    ([b"ab\r", b"\ncd"], b"\r\n", None, b"ab\r\n", b"cd"),  # the terminator split across frames
    ([b"abcdef\n"], b"\n", 4, b"abcd", b"ef\n"),            # the size comes first
    ([b"ab\ncd"], b"\n", 10, b"ab\n", b"cd"),              # the terminator comes first
    ([b"abc"], b"\n", None, b"abc", b""),                  # the timeout comes first: what came
    ([b"abc"], b"\n", 2, b"ab", b"c"),
])
def test_read_until_stops_at_the_terminator_the_size_or_the_timeout(port, device, payloads, expected, size,
                                                                   result, rest):
    reader = port.channel(1)
    reader.timeout = 0.1
    sent = b"".join(frame(1, payload) for payload in payloads)
    device.send(sent)
    wait_queued(port, len(sent))
    assert reader.read_until(expected, size) == result
    assert reader.read(100) == rest


def test_lines_by_readline_readlines_and_iteration(port, device):
    reader = port.channel(0)
    reader.timeout = 0.1
    device.send(frame(0, b"first\nsec") + frame(1, b"other\n") + frame(0, b"ond\nthird\nfourth\nlast"))
    assert reader.readline() == b"first\n"
    assert reader.readline(3) == b"sec"
    assert reader.readlines() == [b"ond\n", b"third\n", b"fourth\n", b"last"]
    device.send(frame(0, b"a\nb\n"))
    assert list(reader) == [b"a\n", b"b\n"]
    assert port.channel(1).readline() == b"other\n"


def test_readinto_fills_what_came(port, device):
    reader = port.channel(0)
    reader.timeout = 0.1
    device.send(frame(0, b"abc"))
    space = bytearray(5)
    assert reader.readinto(space) == 3
    assert space == b"abc\0\0"


def test_in_waiting_counts_the_channels_payload_bytes_only(port, device):
    # Headers and a frame still arriving are not counted, and do not hold in_waiting up.
    sent = frame(0, b"abc") + frame(1, b"12345") + header_of(9) + b"part"
    device.send(sent)
    wait_queued(port, len(sent))
    channels = port.channel(0), port.channel(1)
    started = time.monotonic()
    assert [channel.in_waiting for channel in channels] == [3, 5]
    assert time.monotonic() - started < 0.2
    channels[1].timeout = 0
    assert channels[1].read(channels[1].in_waiting) == b"12345"
    device.send(b"-rest")
    started = time.monotonic()
    assert port.receive_payload(timeout=2) == (0, b"abc")
    assert port.receive_payload(timeout=2) == (0, b"part-rest")  # the run left going finishes it
    assert time.monotonic() - started < 1


def test_reset_input_buffer_drops_the_channels_queued_and_buffered_bytes(port, device):
    reader, other = port.channel(0), port.channel(1)
    reader.timeout = other.timeout = 1
    device.send(frame(0, b"buffered"))
    assert reader.read(3) == b"buf"  # the rest is buffered now
    device.send(frame(0, b"queued") + frame(1, b"kept"))
    wait_queued(port, 18 + 16)
    reader.reset_input_buffer()
    assert reader.in_waiting == 0
    device.send(frame(0, b"new"))
    assert reader.read(3) == b"new"
    assert other.read(4) == b"kept"
    device.send(frame(0, b"zero") + frame(1, b"one"))
    wait_queued(port, 16 + 15)
    port.reset_input_buffer()
    assert port.receive_payload(timeout=0.05) is None


def test_cancel_read_ends_a_waiting_read_with_what_came(port, device):
    reader = port.channel(0)
    device.send(frame(0, b"abc"))
    timer = later(0.1, port.cancel_read)
    started = time.monotonic()
    assert reader.read(10) == b"abc"  # no timeout: only the cancel ends it
    assert time.monotonic() - started < 0.4
    timer.join()
    device.send(frame(0, b"def"))
    reader.timeout = 1
    assert reader.read(3) == b"def"  # the cancel was used up


def test_a_write_timeout_ends_a_write_the_device_does_not_take(port, device):
    port.write_timeout = 0.2
    started = time.monotonic()
    with pytest.raises(lanewire.WriteTimeoutError) as raised:
        port.write(bytes(1 << 20))  # far more than a pty holds
    assert 0.2 <= time.monotonic() - started < 1
    written = raised.value.written
    assert 0 < written < 1 << 20
    assert port.out_waiting >= 0
    got = 0
    while True:
        piece = device.receive(written - got, timeout=0.2)
        if not piece:
            break
        got += len(piece)
    assert got == written


@pytest.mark.parametrize("call, error", [
    (lambda port: port.write("text"), "encode the text"),
    (lambda port: port.write(12), "bytes-like object"),
])
def test_write_refuses_what_is_not_bytes_and_says_why(port, call, error):
    with pytest.raises(TypeError, match=error):
        call(port)


def test_the_ports_own_calls(port, device):
    assert port.is_open and port.port == device.host_name
    port.write(b"sent")
    port.flush()
    assert port.out_waiting == 0
    assert device.receive(4) == b"sent"
    port.send_break(0.01)
    port.break_condition = True
    assert port.break_condition is True
    port.break_condition = False
    # A pty has no modem lines: the system says so, as for pyserial on one.
    for call in (lambda: port.cts, lambda: port.cd, lambda: setattr(port, "dtr", False)):
        with pytest.raises(OSError) as raised:
            call()
        assert raised.value.errno == errno.ENOTTY
    assert port.dtr is True  # as the open set it: the refused change is not recorded
    port.close()
    assert not port.is_open


@pytest.mark.parametrize("timeout", [-1, float("nan")])
def test_a_timeout_below_zero_is_refused_by_channels_and_writes(port, timeout):
    with pytest.raises(ValueError):
        port.channel(0).timeout = timeout
    with pytest.raises(ValueError):
        port.write_timeout = timeout
    with pytest.raises(ValueError):
        port.receive_payload(timeout)


def test_the_documented_loops_hand_over_frames_paced_as_a_line_sends_them(port, device):
    # A byte every 87 us (115200 baud), frames of either channel 5 ms apart:
    # each is handed over before the next begins (a loop that waits out its
    # timeout on a crossing is about 40 ms late, one that waits out a poll interval 100).
    channels = [0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0]  # a loop over (0, 1) meets each frame of a run late
    frames = [(channel, bytes([index]) * (1 + 7 * index)) for index, channel in enumerate(channels)]
    finished = []

    def paced():
        for channel, payload in frames:
            for byte in frame(channel, payload):
                device.send(bytes([byte]))
                time.sleep(87e-6)
            finished.append(time.monotonic())
            time.sleep(0.005)

    # Where each frame's payload ends in its channel's stream.
    ends, length = [], [0, 0]
    for channel, payload in frames:
        length[channel] += len(payload)
        ends.append((channel, length[channel]))
    for loop in ("payloads", "receive"):
        writer = threading.Thread(target=paced)
        finished.clear()
        writer.start()
        streams, payloads, handed = [b"", b""], [], [None] * len(frames)

        def hand_over(channel, data):
            streams[channel] += data
            for index, (stream, end) in enumerate(ends):
                if handed[index] is None and len(streams[stream]) >= end:
                    handed[index] = time.monotonic()

        deadline = time.monotonic() + 5
        while None in handed and time.monotonic() < deadline:
            if loop == "payloads":
                payload = port.receive_payload(timeout=1)
                if payload:
                    payloads.append(payload)
                    hand_over(*payload)
                continue
            for channel in (0, 1):  # the per-channel loop of docs/python.md
                data = port.receive(channel, timeout=0.05)
                if data:
                    hand_over(channel, data)
        writer.join()
        assert None not in handed, loop
        if loop == "payloads":
            assert payloads == frames
        late = [at - done for at, done in zip(handed, finished)]
        assert max(late) < 0.02, (loop, late)
