"""The port's line on Linux: the handle is the file descriptor, read and set
with termios, waited on with poll."""
import array
import errno
import fcntl
import select
import sys
import termios
import time
from typing import Any, Callable, List, Optional, Tuple

from .line_settings import Settings

assert sys.platform != "win32"  # for type checkers: termios is not Windows'

# Not in Python's termios: mark or space parity instead of even or odd, and
# the break's start and end (Linux's values).
_CMSPAR = getattr(termios, "CMSPAR", 0o10000000000)
_TIOCSBRK = getattr(termios, "TIOCSBRK", 0x5427)
_TIOCCBRK = getattr(termios, "TIOCCBRK", 0x5428)
_SIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
_SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
           if name[:1] == "B" and name[1:].isdigit() and int(name[1:]) > 0}
_SPEED_CONSTANTS = {rate: constant for constant, rate in _SPEEDS.items()}
_IFLAG, _CFLAG, _ISPEED, _OSPEED = 0, 2, 4, 5
_TROUBLE = select.POLLHUP | select.POLLERR | select.POLLNVAL


def fileno(fd: int) -> int:
    return fd


def queued(fd: int) -> int:
    """Bytes waiting in the driver's input queue. Raises OSError."""
    return _count(fd, termios.FIONREAD)


def wait_readable(fd: int, seconds: float, wake_fd: Optional[int] = None) -> bool:
    """Waits up to `seconds` for input, or until `wake_fd` is readable; True
    when the port became readable with no trouble on the line (a hang-up or a
    closed descriptor ends a poll at once, and is reported as False so the
    caller does not spin)."""
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    if wake_fd is not None:
        poller.register(wake_fd, select.POLLIN)
    milliseconds = -1 if seconds == float("inf") else int(seconds * 1000 + 0.999)
    events = poller.poll(milliseconds)
    return any(ready == fd and mask & select.POLLIN and not mask & _TROUBLE for ready, mask in events)


def wait_writable(fd: int, seconds: float) -> bool:
    """Waits up to `seconds` until the driver takes more output."""
    poller = select.poll()
    poller.register(fd, select.POLLOUT)
    milliseconds = -1 if seconds == float("inf") else int(seconds * 1000 + 0.999)
    return any(mask & select.POLLOUT for _, mask in poller.poll(milliseconds))


def _count(fd: int, request: int) -> int:
    count = array.array("i", [0])
    fcntl.ioctl(fd, request, count)
    return count[0]


def output_queued(fd: int) -> int:
    """Bytes written and not yet sent by the driver. Raises OSError."""
    return _count(fd, termios.TIOCOUTQ)


def drain(fd: int) -> None:
    """Returns once everything written has been sent."""
    _termios_call(termios.tcdrain, fd)


def discard(fd: int, output: bool) -> None:
    """Drops what the driver holds of the input, or of the output."""
    _termios_call(termios.tcflush, fd, termios.TCOFLUSH if output else termios.TCIFLUSH)


# The control lines a program sets (DTR, RTS) and the status lines it reads.
CONTROL_LINES = {"dtr": termios.TIOCM_DTR, "rts": termios.TIOCM_RTS}
STATUS_LINES = {"cts": termios.TIOCM_CTS, "dsr": termios.TIOCM_DSR, "ri": termios.TIOCM_RI,
                "cd": termios.TIOCM_CD}


def set_control_line(fd: int, line: str, on: bool) -> None:
    """Raises or drops DTR or RTS. OSError (ENOTTY) where the driver has no modem lines, as a pty."""
    bits = array.array("i", [CONTROL_LINES[line]])
    fcntl.ioctl(fd, termios.TIOCMBIS if on else termios.TIOCMBIC, bits)


def status_line(fd: int, line: str) -> bool:
    """Whether CTS, DSR, RI or CD is on. OSError (ENOTTY) where the driver has no modem lines."""
    return bool(_count(fd, termios.TIOCMGET) & STATUS_LINES[line])


def set_break(fd: int, on: bool) -> None:
    fcntl.ioctl(fd, _TIOCSBRK if on else _TIOCCBRK)


def _termios_call(call: Callable[..., None], *arguments: int) -> None:
    try:
        call(*arguments)
    except termios.error as error:
        raise OSError(*error.args) from None


def sleep(seconds: float) -> None:
    time.sleep(seconds)


def read_settings(fd: int) -> Settings:
    return _settings_of(_attributes(fd))


def apply_settings(fd: int, settings: Settings) -> None:
    """Sets the line. Raises ValueError for a setting termios has no way to
    express, and OSError when the driver refuses or ignores one."""
    attributes = _attributes(fd)
    edits = _edits(settings)
    for field, mask, value in edits:
        attributes[field] = (attributes[field] & ~mask) | value
    try:
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
    except termios.error as error:
        code, reason = error.args
        raise OSError(code, "%s, setting %s" % (reason, _listed(settings))) from None
    # tcsetattr succeeds when the driver took any one of the changes: check each.
    now = _attributes(fd)
    for field, mask, value in edits:
        if now[field] & mask != value:
            taken = _settings_of(now)
            refused = {name: wanted for name, wanted in settings.items() if taken[name] != wanted}
            raise OSError(errno.EINVAL, "the port refused %s" % ", ".join(
                "%s=%r (it has %r)" % (name, wanted, taken[name]) for name, wanted in refused.items()))


def _listed(settings: Settings) -> str:
    return ", ".join("%s=%r" % item for item in settings.items())


def _attributes(fd: int) -> List[Any]:
    try:
        return termios.tcgetattr(fd)
    except termios.error as error:
        raise OSError(*error.args) from None


def _settings_of(attributes: List[Any]) -> Settings:
    iflag, cflag = attributes[_IFLAG], attributes[_CFLAG]
    if not cflag & termios.PARENB:
        parity = "N"
    elif cflag & _CMSPAR:
        parity = "M" if cflag & termios.PARODD else "S"
    else:
        parity = "O" if cflag & termios.PARODD else "E"
    return {
        "baudrate": _SPEEDS.get(attributes[_OSPEED], 0),
        "bytesize": _SIZES[cflag & termios.CSIZE],
        "parity": parity,
        "stopbits": 2 if cflag & termios.CSTOPB else 1,
        # Either direction on is software flow control in effect: 0x11 and 0x13 are then not data.
        "xonxoff": bool(iflag & (termios.IXON | termios.IXOFF)),
        "rtscts": bool(cflag & termios.CRTSCTS),
    }


def _edits(settings: Settings) -> List[Tuple[int, int, int]]:
    """(attribute index, mask, value) for each setting."""
    edits = []
    if "baudrate" in settings:
        constant = _SPEED_CONSTANTS.get(int(settings["baudrate"]))
        if constant is None:
            raise ValueError("termios has no speed of %d baud" % int(settings["baudrate"]))
        edits += [(_ISPEED, -1, constant), (_OSPEED, -1, constant)]
    if "bytesize" in settings:
        size = {5: termios.CS5, 6: termios.CS6, 7: termios.CS7, 8: termios.CS8}[int(settings["bytesize"])]
        edits.append((_CFLAG, termios.CSIZE, size))
    if "parity" in settings:
        parity = {"N": 0, "E": termios.PARENB, "O": termios.PARENB | termios.PARODD,
                  "M": termios.PARENB | termios.PARODD | _CMSPAR, "S": termios.PARENB | _CMSPAR}
        edits.append((_CFLAG, termios.PARENB | termios.PARODD | _CMSPAR, parity[str(settings["parity"])]))
    if "stopbits" in settings:
        if settings["stopbits"] == 1.5:
            raise ValueError("termios has no setting of 1.5 stop bits")
        edits.append((_CFLAG, termios.CSTOPB, termios.CSTOPB if settings["stopbits"] == 2 else 0))
    if "xonxoff" in settings:
        flow = termios.IXON | termios.IXOFF | termios.IXANY
        edits.append((_IFLAG, flow, termios.IXON | termios.IXOFF if settings["xonxoff"] else 0))
    if "rtscts" in settings:
        edits.append((_CFLAG, termios.CRTSCTS, termios.CRTSCTS if settings["rtscts"] else 0))
    return edits
