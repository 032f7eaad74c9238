"""Waiting on the port: receive's timeout, wait, fileno, and Ctrl-C while the
library waits for a payload. Real time on pty pairs, kept short; the wait's
own logic is tested on a virtual clock in test_frame_wait.py."""
import os
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import lanewire
from conftest import frame, header_of, later

STUCK_PAYLOAD = 100  # announced; the first 10 bytes come, the rest only when the test sends them


@pytest.fixture
def ctrl_c():
    """Ctrl-C raising KeyboardInterrupt, as in a user's program: a suite run in
    the background of a shell starts with SIGINT ignored, and Python then
    leaves it so."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def default_ctrl_c():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.mark.parametrize("stray", [b"", b"12345"], ids=["nothing queued", "part of a header queued"])
def test_receive_returns_at_its_timeout_without_spinning(port, device, stray):
    device.send(stray)
    started, cpu = time.monotonic(), time.process_time()
    assert port.receive(0, timeout=0.3) == b""
    elapsed, used = time.monotonic() - started, time.process_time() - cpu
    assert 0.3 <= elapsed < 0.5
    assert used < 0.05  # a spinning loop burns the whole 0.3 s


def test_receive_takes_a_frame_that_arrives_while_it_waits(port, device):
    timer = later(0.1, lambda: device.send(frame(0, b"wanted")))
    started = time.monotonic()
    assert port.receive(0, timeout=5) == b"wanted"
    assert time.monotonic() - started < 1
    timer.join()


def test_receive_returns_at_once_when_the_other_channels_frame_comes_in(port, device):
    # So a loop over both channels hands the frame over now, not after this call's timeout.
    timer = later(0.05, lambda: device.send(frame(1, b"other")))
    started = time.monotonic()
    assert port.receive(0, timeout=5) == b""
    assert time.monotonic() - started < 1
    assert port.receive(1, timeout=0) == b"other"
    timer.join()


def test_receive_gives_up_on_a_stuck_payload_at_its_timeout_and_keeps_it(port, device):
    device.send(header_of(STUCK_PAYLOAD) + b"x" * 10)
    started = time.monotonic()
    assert port.receive(0, timeout=0.2) == b""
    assert time.monotonic() - started < 0.4
    device.send(b"y" * (STUCK_PAYLOAD - 10))
    assert port.receive(0, timeout=5) == b"x" * 10 + b"y" * (STUCK_PAYLOAD - 10)


@pytest.mark.parametrize("call", [
    lambda port: port.pump(0),
    lambda port: port.receive(0),
    lambda port: port.receive(0, timeout=60),
    lambda port: port.receive_payload(),
    lambda port: port.channel(0).read(STUCK_PAYLOAD),
], ids=["pump", "receive", "receive with a timeout", "receive_payload", "a channel's read"])
def test_ctrl_c_ends_a_wait_inside_the_library_at_once(port, device, call, ctrl_c):
    device.send(header_of(STUCK_PAYLOAD) + b"x" * 10)
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    timer = later(0.2, interrupt)
    with pytest.raises(KeyboardInterrupt):
        call(port)
    assert time.monotonic() - sent[0] < 0.3
    timer.join()
    # The pump goes on where it was: the rest completes the frame, nothing lost.
    device.send(b"y" * (STUCK_PAYLOAD - 10))
    assert port.receive(0, timeout=5) == b"x" * 10 + b"y" * (STUCK_PAYLOAD - 10)


def test_ctrl_c_ends_a_program_whose_pump_is_stuck_at_once(device):
    # As a user's script meets it: the pump's thread must not hold up the exit either. It pumps
    # on until the frame's header has come, so a pump before the test sends it changes nothing.
    script = ("import lanewire, sys; port = lanewire.Port(sys.argv[1], xonxoff=False); print('open', flush=True)\n"
              "while True: port.receive(0)")
    environment = dict(os.environ, PYTHONPATH=str(Path(lanewire.__file__).resolve().parents[1]))
    program = subprocess.Popen([sys.executable, "-B", "-c", script, device.host_name], env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=default_ctrl_c)
    try:
        assert program.stdout.readline() == "open\n"
        device.send(header_of(STUCK_PAYLOAD) + b"x" * 10)
        time.sleep(0.3)  # the pump is now waiting inside the library
        sent = time.monotonic()
        program.send_signal(signal.SIGINT)
        program.wait(timeout=5)
        assert time.monotonic() - sent < 1
        assert "KeyboardInterrupt" in program.stderr.read()
    finally:
        program.kill()
        program.wait()
        program.stdout.close()
        program.stderr.close()


def test_a_close_during_a_pump_waits_for_the_pump_to_return(port, device):
    handle = port.handle
    device.send(header_of(STUCK_PAYLOAD) + b"x" * 10)
    assert port.receive(0, timeout=0.05) == b""  # the pump is now inside the library, on the descriptor
    port.close()
    assert port.closed
    os.fstat(handle)  # not closed under the pump
    device.send(b"y" * (STUCK_PAYLOAD - 10))
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.fstat(handle)
        except OSError:
            break
        time.sleep(0.01)
    else:
        pytest.fail("the port's descriptor stayed open after the pump returned")
    assert port.read(0, STUCK_PAYLOAD) == b"x" * 10 + b"y" * (STUCK_PAYLOAD - 10)


def test_wait_needs_a_whole_header_and_fileno_is_the_descriptor(port, device):
    assert port.fileno() == port.handle
    assert port.wait(timeout=0.05) is False
    device.send(header_of(3)[:5])
    assert select.select([port], [], [], 1)[0] == [port]
    assert port.wait(timeout=0.05) is False  # the pump would take nothing yet
    device.send(header_of(3)[5:] + b"abc")
    assert port.wait(timeout=1) is True
    assert port.in_waiting == 15
    assert port.receive(0) == b"abc"


@pytest.mark.parametrize("timeout", [-1, float("nan")])
def test_a_timeout_below_zero_is_refused(port, timeout):
    with pytest.raises(ValueError):
        port.receive(0, timeout=timeout)
    with pytest.raises(ValueError):
        port.wait(timeout)
