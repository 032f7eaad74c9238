"""Finding and loading the lanewire library, with its six exports declared."""
import ctypes
import os
import sys
import threading
from typing import Any, Dict, List, Optional, Union

from .intake import Intake
from .library_calls import LibraryCalls
from .received import Received
from .version import MAJOR

ENVIRONMENT_VARIABLE = "LANEWIRE_LIBRARY"

PathLike = Union[str, "os.PathLike[str]"]

_WINDOWS = sys.platform == "win32"
_loaded: Dict[str, "Library"] = {}
_loading = threading.Lock()


class _LoadedState:
    """What the binding keeps for one loaded library, shared by every Library
    object of it (one file loaded through two paths is one library)."""

    def __init__(self) -> None:
        self.calls = LibraryCalls()
        self.open_handles: Dict[int, Any] = {}  # handle -> the Ports' share of it (port.py)
        self.debug_mode = False
        # The payloads taken out of the library's buffers, which are the process's as these are.
        self.received = Received()
        self.intake = Intake(self.received)


_states: Dict[int, _LoadedState] = {}
_loading_state = threading.Lock()


def library_name(platform: Optional[str] = None, bits: Optional[int] = None) -> str:
    """The file name of the library for a platform and pointer width (default: this interpreter's)."""
    platform = sys.platform if platform is None else platform
    bits = ctypes.sizeof(ctypes.c_void_p) * 8 if bits is None else bits
    if platform == "win32":
        return "lanewire%d.dll" % bits
    return "liblanewire.so.%d" % MAJOR


def _candidates(path: Optional[PathLike]) -> List[str]:
    if path:
        # Absolute, so the loader opens exactly this file instead of searching for the name.
        return [os.path.abspath(os.fspath(path))]
    name = library_name()
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    return [beside, name] if os.path.exists(beside) else [name]


class Library:
    """The loaded library: its exports, the process's debug mode as last set
    through it, and `calls`, which serialises the binding's calls into it."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._dll = ctypes.CDLL(path, use_errno=not _WINDOWS, use_last_error=_WINDOWS)
        with _loading_state:
            self._state = _states.setdefault(self._dll._handle, _LoadedState())
        self.calls = self._state.calls
        self.open_handles = self._state.open_handles
        self.received = self._state.received
        self.intake = self._state.intake
        port = ctypes.c_size_t  # uintptr_t
        count = ctypes.POINTER(ctypes.c_uint32)
        self.create_file = self._export("zqaVekLwCreateFile", ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p)
        self.write_file = self._export("zqaVekLwWriteFile", ctypes.c_int32,
                                       ctypes.c_int32, port, ctypes.c_void_p, ctypes.c_uint32, count)
        self.get_receive_size = self._export("zqaVekLwGetReceiveSize", ctypes.c_uint32, ctypes.c_int32, port)
        self.read_file = self._export("zqaVekLwReadFile", ctypes.c_int32,
                                      ctypes.c_int32, port, ctypes.c_void_p, ctypes.c_uint32, count)
        self.close_handle = self._export("zqaVekLwCloseHandle", ctypes.c_int32, ctypes.c_int32, port)
        self.set_debug_mode = self._export("zqaVekLwSetDebugMode", ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)

    @property
    def debug_mode(self) -> bool:
        return self._state.debug_mode

    @debug_mode.setter
    def debug_mode(self, value: bool) -> None:
        self._state.debug_mode = value

    def _export(self, name: str, result: Any, *arguments: Any) -> Any:
        function = getattr(self._dll, name)
        function.restype = result
        function.argtypes = arguments
        return function

    def clear_os_error(self) -> None:
        if sys.platform == "win32":
            ctypes.set_last_error(0)
        else:
            ctypes.set_errno(0)

    def os_error(self, filename: object = None) -> OSError:
        """The error the system gave for this thread's last failed call, as OSError."""
        if sys.platform == "win32":
            code = ctypes.get_last_error()
            if code:
                return OSError(None, ctypes.FormatError(code).strip(), filename, code)
        else:
            code = ctypes.get_errno()
            if code:
                return OSError(code, os.strerror(code), filename)
        return OSError("lanewire: the call failed and the system gave no reason" +
                       ("" if filename is None else ": %r" % (filename,)))

    def __repr__(self) -> str:
        return "<lanewire.Library %r>" % (self.path,)


def load(path: Optional[PathLike] = None) -> Library:
    """The library at `path`, else at $LANEWIRE_LIBRARY, else the one for this
    platform and bitness (lanewire64.dll, lanewire32.dll, liblanewire.so.N for
    major version N), taken from beside this package or through the system's
    loader. Loaded once per path. Raises OSError when it cannot be loaded."""
    path = path or os.environ.get(ENVIRONMENT_VARIABLE) or None
    errors = []
    with _loading:
        for candidate in _candidates(path):
            if candidate in _loaded:
                return _loaded[candidate]
            try:
                library = Library(candidate)
            except OSError as error:
                errors.append(str(error))
                continue
            _loaded[candidate] = library
            return library
    raise OSError("lanewire: cannot load the library (%s); give its path, or set %s"
                  % ("; ".join(errors), ENVIRONMENT_VARIABLE))
