"""lanewire for Python: a byte link to a device on a serial port.

    import lanewire

    with lanewire.Port("/dev/ttyUSB0", baudrate=115200, xonxoff=False) as port:   # "COM3" on Windows
        port.write(b"hello, device")
        received = port.receive_payload(timeout=1.0)   # (channel, payload) of the next frame, or None

A channel's bytes are one stream in which payloads run together:
`receive_payload` and `payloads` hand each over whole with its channel, and
`port.channel(0)` reads a channel as a file, with pyserial's names.

The library is found for the running platform and bitness (see `load`): a
wheel built with it bundled loads its own copy.
"""
from .library import ENVIRONMENT_VARIABLE, Library, library_name, load
from .line_settings import (PARITY_EVEN, PARITY_MARK, PARITY_NONE, PARITY_ODD, PARITY_SPACE, STOPBITS_ONE,
                            STOPBITS_ONE_POINT_FIVE, STOPBITS_TWO)
from .port import Channel, NotBufferedError, Port, WriteTimeoutError
from .version import VERSION as __version__

__all__ = ["__version__", "ENVIRONMENT_VARIABLE", "Channel", "Library", "NotBufferedError", "Port", "WriteTimeoutError",
           "library_name", "load",
           "PARITY_NONE", "PARITY_EVEN", "PARITY_ODD", "PARITY_MARK", "PARITY_SPACE",
           "STOPBITS_ONE", "STOPBITS_ONE_POINT_FIVE", "STOPBITS_TWO"]
