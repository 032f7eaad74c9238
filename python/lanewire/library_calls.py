"""The binding's calls into one loaded library, one at a time.

The library takes no lock outside its receive pump, so opens, closes, buffer
reads and pumps are serialised here. A pump may wait inside the library for
up to 30 s for a payload that has begun, and a thread inside a foreign call
does not see Ctrl-C until the call returns; so pumps run on a thread of this
object, and their caller waits for them in short slices, which lets
KeyboardInterrupt through at once and lets the caller give up at a deadline
while the pumps go on. One hand-off carries a whole run of pumps (port.py
pumps until the port has nothing more), so frames that are already queued
cost no thread switch each. A close asked for while a pump is in flight is made
by the pump's thread once the pump has returned, so no pump ever runs on a
descriptor that was closed and perhaps reused under it.
"""
import threading
import time
from typing import Any, Callable, List, Optional, TypeVar

Result = TypeVar("Result")

# A pump that brings a frame already queued, or nothing, returns within this
# (the library's own waits for input are 100 ms each): a caller waits for its
# pump that long past a deadline, so a timeout of 0 still sees queued frames.
PUMP_GRACE_S = 0.02
# How long one wait lasts before Python gets to run its signal handlers again
# (on Windows a lock's wait is not interrupted by Ctrl-C).
WAIT_SLICE_S = 0.05


def seconds_left(deadline: Optional[float]) -> float:
    """Seconds until `deadline` (a time.monotonic value), never below 0; infinite for None."""
    if deadline is None:
        return float("inf")
    return max(0.0, deadline - time.monotonic())


def deadline_after(timeout: Optional[float]) -> Optional[float]:
    """The time.monotonic value `timeout` seconds from now (None: no deadline)."""
    if timeout is None:
        return None
    if not timeout >= 0:
        raise ValueError("timeout must be None or at least 0, not %r" % (timeout,))
    return time.monotonic() + timeout


def _acquire(lock: threading.Lock, deadline: Optional[float]) -> bool:
    while True:
        left = seconds_left(deadline)
        if lock.acquire(timeout=min(left, WAIT_SLICE_S)):
            return True
        if left <= WAIT_SLICE_S:
            return lock.acquire(blocking=False)


class _Pump:
    def __init__(self, call: Callable[[], int]) -> None:
        self.call = call
        self.done = threading.Event()
        self.result: Optional[int] = None
        self.error: Optional[BaseException] = None

    def wait(self, deadline: Optional[float], cancelled: Callable[[], bool]) -> Optional[int]:
        while not self.done.wait(min(seconds_left(deadline), WAIT_SLICE_S)):
            if seconds_left(deadline) == 0 or cancelled():
                return None
        if self.error is not None:
            raise self.error
        return self.result


class LibraryCalls:
    def __init__(self) -> None:
        self._lock = threading.Lock()  # held for every call into the library but writes
        self._state = threading.Condition(threading.Lock())
        self._pump: Optional[_Pump] = None  # handed to the pump thread, not yet started
        self._pumping = False
        self._after_pump: List[Callable[[], Any]] = []
        self._thread: Optional[threading.Thread] = None

    def run(self, call: Callable[[], Result], deadline: Optional[float] = None) -> Optional[Result]:
        """`call()` under the lock, made in this thread (so the system's error
        for it is this thread's). None, with nothing called, when the lock
        cannot be had by `deadline`."""
        if not _acquire(self._lock, deadline):
            return None
        try:
            return call()
        finally:
            self._lock.release()

    def pump(self, ready: Callable[[], None], call: Callable[[], int],
             deadline: Optional[float] = None, cancelled: Callable[[], bool] = lambda: False) -> Optional[int]:
        """`call()` (pumps) on the pump thread, after `ready()` (which may
        raise to refuse) under the lock. Its result, or None when the pump is
        still waiting for input at `deadline` or `cancelled()` turns true (or
        the lock is busy till then); the pump then goes on, and its frame stays
        buffered."""
        if not _acquire(self._lock, deadline):
            return None
        pump = _Pump(call)
        try:
            ready()
            with self._state:
                self._start_thread()
                self._pump = pump
                self._pumping = True
                self._state.notify()
        except BaseException:
            self._lock.release()
            raise
        return pump.wait(None if deadline is None else max(deadline, time.monotonic() + PUMP_GRACE_S), cancelled)

    def close(self, call: Callable[[], Result]) -> Optional[Result]:
        """`call()` (a close) under the lock, in this thread; or, while a pump
        is in flight, on the pump thread once the pump returns: then None
        now, and what it gives is lost."""
        while True:
            with self._state:
                if self._pumping:
                    self._after_pump.append(call)
                    return None
            if self._lock.acquire(timeout=WAIT_SLICE_S):
                try:
                    return call()
                finally:
                    self._lock.release()

    def _start_thread(self) -> None:
        if self._thread is None or not self._thread.is_alive():  # none yet, or lost in a fork
            # A daemon: a pump stuck in the library must not hold up the interpreter's exit.
            self._thread = threading.Thread(target=self._serve, name="lanewire pump", daemon=True)
            self._thread.start()

    def _serve(self) -> None:
        while True:
            with self._state:
                while self._pump is None:
                    self._state.wait()
                pump, self._pump = self._pump, None
            try:
                pump.result = pump.call()
            except BaseException as error:  # handed to the waiting caller
                pump.error = error
            with self._state:
                closes, self._after_pump = self._after_pump, []
                for close in closes:
                    try:
                        close()
                    except Exception:  # noqa: BLE001 - its caller has gone; nobody to tell
                        pass
                self._pumping = False
            self._lock.release()
            pump.done.set()
