"""Line settings as a serial library's users name them: `baudrate`,
`bytesize`, `parity`, `stopbits`, `xonxoff`, `rtscts`. The values are checked
here; line_posix and line_windows read and write them on a port."""
import operator
from typing import Any, Callable, Dict, Union, cast

PARITY_NONE, PARITY_EVEN, PARITY_ODD, PARITY_MARK, PARITY_SPACE = "N", "E", "O", "M", "S"
STOPBITS_ONE, STOPBITS_ONE_POINT_FIVE, STOPBITS_TWO = 1, 1.5, 2

NAMES = ("baudrate", "bytesize", "parity", "stopbits", "xonxoff", "rtscts")

Setting = Union[int, float, str, bool]
Settings = Dict[str, Setting]


def _baudrate(value: Any) -> int:
    rate = operator.index(value)
    if rate <= 0:
        raise ValueError("baudrate must be positive, not %d" % rate)
    return rate


def _bytesize(value: Any) -> int:
    size = operator.index(value)
    if size not in (5, 6, 7, 8):
        raise ValueError("bytesize must be 5, 6, 7 or 8, not %d" % size)
    return size


def _parity(value: Any) -> str:
    if value not in (PARITY_NONE, PARITY_EVEN, PARITY_ODD, PARITY_MARK, PARITY_SPACE):
        raise ValueError("parity must be one of 'N', 'E', 'O', 'M', 'S', not %r" % (value,))
    return str(value)


def _stopbits(value: Any) -> Union[int, float]:
    if value not in (STOPBITS_ONE, STOPBITS_ONE_POINT_FIVE, STOPBITS_TWO) or isinstance(value, bool):
        raise ValueError("stopbits must be 1, 1.5 or 2, not %r" % (value,))
    return cast(Union[int, float], value)


def _flag(value: Any) -> bool:
    if not isinstance(value, (bool, int)):
        raise TypeError("a flow control setting is a bool, not %r" % (value,))
    return bool(value)


_CHECKS: Dict[str, Callable[[Any], Setting]] = {"baudrate": _baudrate, "bytesize": _bytesize, "parity": _parity, "stopbits": _stopbits,
           "xonxoff": _flag, "rtscts": _flag}


def checked(settings: Dict[str, Any]) -> Settings:
    """The settings given (None meaning "leave as the port has it" is left
    out), each checked. Raises ValueError or TypeError for a bad one."""
    unknown = set(settings) - set(NAMES)
    if unknown:
        raise TypeError("no line setting named %s" % ", ".join(sorted(unknown)))
    return {name: _CHECKS[name](value) for name, value in settings.items() if value is not None}
