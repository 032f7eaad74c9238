"""The port's line on Windows: the handle is a kernel32 handle, read and set
with GetCommState and SetCommState, its input counted with ClearCommError.
A synchronous handle cannot be waited on without a second handle, so a wait
is a short sleep between counts."""
import ctypes
import io
import sys
import threading
import time
from ctypes import wintypes
from typing import Any, Optional

from .line_settings import Settings

_POLL_S = 0.01
_PARITIES = "NOEMS"  # NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY
_STOPBITS = {1: 0, 1.5: 1, 2: 2}  # ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
_RTS_CONTROL_ENABLE, _RTS_CONTROL_HANDSHAKE = 1, 2
# Fixed widths, so the layout is the documented one on any platform the tests run on.
_DWORD, _WORD, _BYTE = ctypes.c_uint32, ctypes.c_uint16, ctypes.c_uint8


class DCB(ctypes.Structure):
    _fields_ = [
        ("DCBlength", _DWORD),
        ("BaudRate", _DWORD),
        ("fBinary", _DWORD, 1),
        ("fParity", _DWORD, 1),
        ("fOutxCtsFlow", _DWORD, 1),
        ("fOutxDsrFlow", _DWORD, 1),
        ("fDtrControl", _DWORD, 2),
        ("fDsrSensitivity", _DWORD, 1),
        ("fTXContinueOnXoff", _DWORD, 1),
        ("fOutX", _DWORD, 1),
        ("fInX", _DWORD, 1),
        ("fErrorChar", _DWORD, 1),
        ("fNull", _DWORD, 1),
        ("fRtsControl", _DWORD, 2),
        ("fAbortOnError", _DWORD, 1),
        ("fDummy2", _DWORD, 17),
        ("wReserved", _WORD),
        ("XonLim", _WORD),
        ("XoffLim", _WORD),
        ("ByteSize", _BYTE),
        ("Parity", _BYTE),
        ("StopBits", _BYTE),
        ("XonChar", ctypes.c_char),
        ("XoffChar", ctypes.c_char),
        ("ErrorChar", ctypes.c_char),
        ("EofChar", ctypes.c_char),
        ("EvtChar", ctypes.c_char),
        ("wReserved1", _WORD),
    ]


class COMSTAT(ctypes.Structure):
    _fields_ = [("fFlags", _DWORD), ("cbInQue", _DWORD), ("cbOutQue", _DWORD)]


_kernel32: Any = None
# EscapeCommFunction's codes, GetCommModemStatus's bits, PurgeComm's flags.
_CONTROL_CODES = {("dtr", True): 5, ("dtr", False): 6, ("rts", True): 3, ("rts", False): 4}
STATUS_LINES = {"cts": 0x10, "dsr": 0x20, "ri": 0x40, "cd": 0x80}
_PURGE_TXABORT, _PURGE_RXABORT, _PURGE_TXCLEAR, _PURGE_RXCLEAR = 0x1, 0x2, 0x4, 0x8


def _calls() -> Any:
    global _kernel32
    if _kernel32 is None:
        if sys.platform != "win32":
            raise io.UnsupportedOperation("kernel32 is Windows' own")
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        handle, pointer = wintypes.HANDLE, ctypes.POINTER
        kernel32.GetCommState.argtypes = [handle, pointer(DCB)]
        kernel32.SetCommState.argtypes = [handle, pointer(DCB)]
        kernel32.ClearCommError.argtypes = [handle, pointer(_DWORD), pointer(COMSTAT)]
        kernel32.EscapeCommFunction.argtypes = [handle, wintypes.DWORD]
        kernel32.GetCommModemStatus.argtypes = [handle, pointer(_DWORD)]
        kernel32.SetCommBreak.argtypes = [handle]
        kernel32.ClearCommBreak.argtypes = [handle]
        kernel32.PurgeComm.argtypes = [handle, wintypes.DWORD]
        kernel32.FlushFileBuffers.argtypes = [handle]
        for function in (kernel32.GetCommState, kernel32.SetCommState, kernel32.ClearCommError,
                         kernel32.EscapeCommFunction, kernel32.GetCommModemStatus, kernel32.SetCommBreak,
                         kernel32.ClearCommBreak, kernel32.PurgeComm, kernel32.FlushFileBuffers):
            function.restype = wintypes.BOOL
        _kernel32 = kernel32
    return _kernel32


def _failed() -> OSError:
    if sys.platform != "win32":
        raise io.UnsupportedOperation("kernel32 is Windows' own")
    error: OSError = ctypes.WinError(ctypes.get_last_error())
    return error


def _check(succeeded: object) -> None:
    if not succeeded:
        raise _failed()


def fileno(handle: int) -> int:
    raise io.UnsupportedOperation("a Windows port has no file descriptor; wait with Port.wait")


def _status(handle: int) -> COMSTAT:
    errors, status = _DWORD(0), COMSTAT()
    _check(_calls().ClearCommError(handle, ctypes.byref(errors), ctypes.byref(status)))
    return status


def queued(handle: int) -> int:
    return int(_status(handle).cbInQue)


def output_queued(handle: int) -> int:
    return int(_status(handle).cbOutQue)


def wait_readable(handle: int, seconds: float, wake: Optional[threading.Event] = None) -> bool:
    if wake is None:
        time.sleep(min(seconds, _POLL_S))
    else:
        wake.wait(min(seconds, _POLL_S))
    return True


def wait_writable(handle: int, seconds: float) -> bool:
    raise io.UnsupportedOperation("a Windows port's writes cannot be bounded")


def drain(handle: int) -> None:
    _check(_calls().FlushFileBuffers(handle))


def discard(handle: int, output: bool) -> None:
    flags = _PURGE_TXABORT | _PURGE_TXCLEAR if output else _PURGE_RXABORT | _PURGE_RXCLEAR
    _check(_calls().PurgeComm(handle, flags))


def set_control_line(handle: int, line: str, on: bool) -> None:
    _check(_calls().EscapeCommFunction(handle, _CONTROL_CODES[line, on]))


def status_line(handle: int, line: str) -> bool:
    bits = _DWORD(0)
    _check(_calls().GetCommModemStatus(handle, ctypes.byref(bits)))
    return bool(bits.value & STATUS_LINES[line])


def set_break(handle: int, on: bool) -> None:
    _check(_calls().SetCommBreak(handle) if on else _calls().ClearCommBreak(handle))


def sleep(seconds: float) -> None:
    time.sleep(seconds)


def read_settings(handle: int) -> Settings:
    return settings_of(_comm_state(handle))


def apply_settings(handle: int, settings: Settings) -> None:
    """Sets the line. Raises OSError with the system's reason when SetCommState refuses."""
    dcb = _comm_state(handle)
    change(dcb, settings)
    if not _calls().SetCommState(handle, ctypes.byref(dcb)):
        error = _failed()
        raise OSError(None, "%s, setting %s" % (error.strerror, ", ".join("%s=%r" % item for item in settings.items())),
                      None, getattr(error, "winerror", None))


def _comm_state(handle: int) -> DCB:
    dcb = DCB()
    dcb.DCBlength = ctypes.sizeof(DCB)
    if not _calls().GetCommState(handle, ctypes.byref(dcb)):
        raise _failed()
    return dcb


def settings_of(dcb: DCB) -> Settings:
    return {
        "baudrate": dcb.BaudRate,
        "bytesize": dcb.ByteSize,
        "parity": _PARITIES[dcb.Parity] if dcb.Parity < len(_PARITIES) else "N",
        "stopbits": {0: 1, 1: 1.5, 2: 2}.get(dcb.StopBits, 1),
        "xonxoff": bool(dcb.fOutX or dcb.fInX),
        "rtscts": bool(dcb.fOutxCtsFlow),
    }


def change(dcb: DCB, settings: Settings) -> None:
    """Writes the settings into a DCB as SetCommState reads them."""
    if "baudrate" in settings:
        dcb.BaudRate = settings["baudrate"]
    if "bytesize" in settings:
        dcb.ByteSize = settings["bytesize"]
    if "parity" in settings:
        dcb.Parity = _PARITIES.index(str(settings["parity"]))
        dcb.fParity = settings["parity"] != "N"
    if "stopbits" in settings:
        dcb.StopBits = _STOPBITS[float(settings["stopbits"])]
    if "xonxoff" in settings:
        dcb.fOutX = dcb.fInX = settings["xonxoff"]
    if "rtscts" in settings:
        dcb.fOutxCtsFlow = settings["rtscts"]
        # Off leaves RTS raised, as the library's open set it.
        dcb.fRtsControl = _RTS_CONTROL_HANDSHAKE if settings["rtscts"] else _RTS_CONTROL_ENABLE
