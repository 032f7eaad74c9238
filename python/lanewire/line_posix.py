"""The port's line on Linux: the handle is the file descriptor, read and set
with termios, waited on with poll."""
import array
import errno
import fcntl
import select
import termios
import time
from typing import List, Tuple

from .line_settings import Settings

# Not in Python's termios: mark or space parity instead of even or odd (Linux).
_CMSPAR = getattr(termios, "CMSPAR", 0o10000000000)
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
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


def wait_readable(fd: int, seconds: float) -> bool:
    """Waits up to `seconds` for input; True when the port became readable
    with no trouble on the line (a hang-up or a closed descriptor ends a poll
    at once, and is reported as False so the caller does not spin)."""
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    milliseconds = -1 if seconds == float("inf") else int(seconds * 1000 + 0.999)
    events = poller.poll(milliseconds)
    return any(mask & select.POLLIN and not mask & _TROUBLE for _, mask in events)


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


def _attributes(fd: int) -> list:
    try:
        return termios.tcgetattr(fd)
    except termios.error as error:
        raise OSError(*error.args) from None


def _settings_of(attributes: list) -> Settings:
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
        constant = _SPEED_CONSTANTS.get(settings["baudrate"])
        if constant is None:
            raise ValueError("termios has no speed of %d baud" % settings["baudrate"])
        edits += [(_ISPEED, -1, constant), (_OSPEED, -1, constant)]
    if "bytesize" in settings:
        size = {5: termios.CS5, 6: termios.CS6, 7: termios.CS7, 8: termios.CS8}[settings["bytesize"]]
        edits.append((_CFLAG, termios.CSIZE, size))
    if "parity" in settings:
        parity = {"N": 0, "E": termios.PARENB, "O": termios.PARENB | termios.PARODD,
                  "M": termios.PARENB | termios.PARODD | _CMSPAR, "S": termios.PARENB | _CMSPAR}
        edits.append((_CFLAG, termios.PARENB | termios.PARODD | _CMSPAR, parity[settings["parity"]]))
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
