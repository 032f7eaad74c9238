"""lanewire for Python: a byte link to a device on a serial port.

    import lanewire

    with lanewire.Port("/dev/ttyUSB0") as port:       # "COM3" on Windows
        port.write(b"hello, device")
        payload = port.receive(0)                     # pump once, take what channel 0 holds

The library is found for the running platform and bitness (see `load`).
"""
from .library import ENVIRONMENT_VARIABLE, Library, library_name, load
from .port import NotBufferedError, Port

__all__ = ["ENVIRONMENT_VARIABLE", "Library", "NotBufferedError", "Port", "library_name", "load"]
