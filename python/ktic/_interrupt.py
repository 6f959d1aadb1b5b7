"""Ctrl-C during a library wait.

Python runs its signal handlers on the main thread, between bytecodes: a
SIGINT that comes while the main thread waits in the library (for a reader
that does not answer: up to a minute) would be handled only when the wait
ends. So while the main thread is in a library call, the byte Python's own
C handler writes for each signal (its wakeup fd, signal.set_wakeup_fd) goes
to a pipe that a helper thread reads: on SIGINT it cancels the reader's
wait (ktic_cancel, which any thread may call), the call returns at once,
and the package raises KeyboardInterrupt as Python would have. Every byte
is passed on to whatever wakeup fd was set before (an event loop's), so
nothing else misses a signal.

Calls from other threads, and calls made inside a library call (a trace
function's), go straight to the library: Python delivers signals to the
main thread only.
"""

from __future__ import annotations

import _thread
import ctypes
import os

from . import _capi

_lock = _thread.allocate_lock()
_pipe = None  # (read end, write end), made on first use
_waiting = None  # the reader handle of the main thread's call in progress
_forward = -1  # the wakeup fd that was set before ours
_interrupted = False  # SIGINT came during the call in progress


def _watch(read_fd: int) -> None:
    global _interrupted
    import signal
    sigint = int(signal.SIGINT)
    while True:
        try:
            data = os.read(read_fd, 256)
        except InterruptedError:
            continue
        except OSError:
            return
        if not data:
            return
        with _lock:
            if sigint in data and _waiting is not None:
                _interrupted = True
                _capi.api().ktic_cancel(_waiting)
            forward = _forward
        if forward >= 0:
            try:
                os.write(forward, data)
            except OSError:
                pass


def _ensure_pipe() -> int:
    global _pipe
    if _pipe is None:
        r, w = os.pipe()
        os.set_blocking(w, False)
        os.set_inheritable(r, False)
        os.set_inheritable(w, False)
        _thread.start_new_thread(_watch, (r,))
        _pipe = (r, w)
    return _pipe[1]


def _forget() -> None:
    """In a child made by fork: the helper thread stayed behind."""
    global _pipe, _waiting, _lock
    _pipe = None
    _waiting = None
    _lock = _thread.allocate_lock()


os.register_at_fork(after_in_child=_forget)


def _main_thread() -> bool:
    import threading
    return threading.current_thread() is threading.main_thread()


def call(fn, handle: int, args: tuple) -> int:  # type: ignore[no-untyped-def]
    """fn(handle, *args); on the main thread, SIGINT ends its wait and the
    signal's handler runs at once (Python's own raises KeyboardInterrupt)."""
    global _waiting, _forward, _interrupted
    if _waiting is not None or not _main_thread():
        return fn(handle, *args)
    import signal
    w = _ensure_pipe()
    try:
        previous = signal.set_wakeup_fd(w, warn_on_full_buffer=False)
    except ValueError:  # not the main interpreter's main thread
        return fn(handle, *args)
    with _lock:
        _forward = previous
        _waiting = handle
        _interrupted = False
    try:
        rc = fn(handle, *args)
    finally:
        with _lock:
            _waiting = None
            interrupted = _interrupted
        signal.set_wakeup_fd(previous)
    if interrupted:
        # The handler runs now, not at some later bytecode: Python's own
        # raises KeyboardInterrupt here, once.
        ctypes.pythonapi.PyErr_CheckSignals()
        if rc == _capi.KT_ERR_CANCELLED and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            # The handler had run inside a trace function, where its
            # exception could only be dropped.
            raise KeyboardInterrupt
    return rc
