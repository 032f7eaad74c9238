"""lanewire for Python: a byte link to a device on a serial port.

    import lanewire

    with lanewire.Port("/dev/ttyUSB0") as port:       # "COM3" on Windows
        port.write(b"hello, device")
        payload = port.receive(0)                     # pump once, take what channel 0 holds

The library is found for the running platform and bitness (see `load`): a
wheel built with it bundled loads its own copy.
"""
# The library's version (the project's, in CMakeLists.txt; the tests compare them).
__version__ = "1.0.0"

from .library import ENVIRONMENT_VARIABLE, Library, library_name, load
from .port import NotBufferedError, Port

__all__ = ["__version__", "ENVIRONMENT_VARIABLE", "Library", "NotBufferedError", "Port", "library_name", "load"]
