"""Line setup: on a pty pair through termios (read back with termios itself),
and the Windows DCB as SetCommState reads it (its layout, checked here too)."""
import ctypes
import errno
import os
import termios

import pytest

import lanewire
from lanewire import line_posix, line_windows

IFLAG, CFLAG, OSPEED = 0, 2, 5


@pytest.mark.parametrize("settings, other, field, mask, bits", [
    (dict(baudrate=115200), 9600, OSPEED, -1, termios.B115200),
    (dict(baudrate=1200), 9600, OSPEED, -1, termios.B1200),
    (dict(stopbits=2), 1, CFLAG, termios.CSTOPB, termios.CSTOPB),
    (dict(stopbits=1), 2, CFLAG, termios.CSTOPB, 0),
    (dict(rtscts=True), False, CFLAG, termios.CRTSCTS, termios.CRTSCTS),
    (dict(rtscts=False), True, CFLAG, termios.CRTSCTS, 0),
    (dict(xonxoff=True), False, IFLAG, termios.IXON | termios.IXOFF, termios.IXON | termios.IXOFF),
    (dict(xonxoff=False), True, IFLAG, termios.IXON | termios.IXOFF | termios.IXANY, 0),
])
def test_a_setting_reaches_the_line(device, settings, other, field, mask, bits):
    # Given when opening, then set the other way and back as an attribute.
    with lanewire.Port(device.host_name, **settings) as port:
        assert termios.tcgetattr(port.handle)[field] & mask == bits
        (name, value), = settings.items()
        assert port.get_settings()[name] == value
        setattr(port, name, other)
        assert termios.tcgetattr(port.handle)[field] & mask != bits
        setattr(port, name, value)
        assert getattr(port, name) == value
        assert termios.tcgetattr(port.handle)[field] & mask == bits


@pytest.mark.parametrize("settings, told", [
    (dict(bytesize=7, parity="E"), "Invalid argument, setting bytesize=7, parity='E'"),  # tcsetattr refuses
    (dict(baudrate=19200, parity="E"), "the port refused parity='E' (it has 'N')"),     # takes one, drops one
])
def test_a_setting_the_driver_refuses_raises_with_its_reason(port, settings, told):
    # A pty keeps 8 data bits and no parity whatever it is asked.
    with pytest.raises(OSError) as raised:
        port.apply_settings(settings)
    assert raised.value.errno == errno.EINVAL
    assert told in str(raised.value)


def test_a_refused_setting_given_when_opening_closes_the_port_again(device):
    def descriptors_of_the_tty():
        return [fd for fd in os.listdir("/proc/self/fd") if os.path.realpath("/proc/self/fd/" + fd) == device.host_name]

    kept = descriptors_of_the_tty()  # the device side's own
    with pytest.raises(OSError):
        lanewire.Port(device.host_name, bytesize=6)
    assert descriptors_of_the_tty() == kept


@pytest.mark.parametrize("settings, error", [
    (dict(baudrate=12345), ValueError),  # no termios speed
    (dict(stopbits=1.5), ValueError),    # no termios setting
    (dict(baudrate=0), ValueError),
    (dict(bytesize=9), ValueError),
    (dict(parity="X"), ValueError),
    (dict(stopbits=3), ValueError),
    (dict(stopbits=True), ValueError),  # a bool is an int, but no count of stop bits
    (dict(xonxoff="yes"), TypeError),
    (dict(speed=9600), TypeError),
])
def test_settings_that_are_not_settings_are_refused_and_the_line_stays(port, settings, error):
    before = termios.tcgetattr(port.handle)
    with pytest.raises(error):
        port.apply_settings(settings)
    assert termios.tcgetattr(port.handle) == before


# A pty keeps no parity, so the termios words are checked as the binding
# writes and reads them: mark parity sets the parity bit always (PARODD with
# CMSPAR), space clears it (CMSPAR alone).
@pytest.mark.parametrize("parity, bits", [
    ("N", 0),
    ("E", termios.PARENB),
    ("O", termios.PARENB | termios.PARODD),
    ("M", termios.PARENB | termios.PARODD | line_posix._CMSPAR),
    ("S", termios.PARENB | line_posix._CMSPAR),
])
def test_parity_is_the_termios_bits_both_ways(parity, bits):
    mask = termios.PARENB | termios.PARODD | line_posix._CMSPAR
    assert line_posix._edits({"parity": parity}) == [(CFLAG, mask, bits)]
    attributes = [0, 0, termios.CS8 | bits, 0, termios.B9600, termios.B9600, []]
    assert line_posix._settings_of(attributes)["parity"] == parity


# Software flow control is in effect when either direction is on.
@pytest.mark.parametrize("iflag, on", [
    (0, False),
    (termios.IXON, True),
    (termios.IXOFF, True),
    (termios.IXON | termios.IXOFF, True),
])
def test_xonxoff_reads_back_either_direction(iflag, on):
    attributes = [iflag, 0, termios.CS8, 0, termios.B9600, termios.B9600, []]
    assert line_posix._settings_of(attributes)["xonxoff"] is on


def test_line_setup_needs_an_open_port(port):
    port.close()
    for call in (port.get_settings, lambda: setattr(port, "baudrate", 9600), port.fileno, port.wait):
        with pytest.raises(ValueError, match="closed"):
            call()


def _flag_word(dcb):
    return ctypes.c_uint32.from_buffer_copy(bytes(dcb), line_windows.DCB.BaudRate.offset + 4).value


@pytest.mark.parametrize("settings, word_bits, fields", [
    # Flag word bits: 1 fParity, 2 fOutxCtsFlow, 8 fOutX, 9 fInX, 12-13 fRtsControl (1 enable, 2 handshake).
    (dict(rtscts=True), 1 << 2 | 2 << 12, {}),
    (dict(rtscts=False), 1 << 12, {}),
    (dict(xonxoff=True), 1 << 8 | 1 << 9, {}),
    (dict(parity="E"), 1 << 1, {"Parity": 2}),
    (dict(parity="M"), 1 << 1, {"Parity": 3}),
    (dict(parity="N"), 0, {"Parity": 0}),
    (dict(stopbits=1.5, bytesize=5), 0, {"StopBits": 1, "ByteSize": 5}),
    (dict(stopbits=2), 0, {"StopBits": 2}),
    (dict(baudrate=250000), 0, {"BaudRate": 250000}),
])
def test_windows_settings_fill_the_dcb_as_documented(settings, word_bits, fields):
    assert ctypes.sizeof(line_windows.DCB) == 28 and line_windows.DCB.ByteSize.offset == 18
    dcb = line_windows.DCB()
    line_windows.change(dcb, settings)
    assert _flag_word(dcb) == word_bits
    assert {name: getattr(dcb, name) for name in fields} == fields
    assert {name: line_windows.settings_of(dcb)[name] for name in settings} == settings
