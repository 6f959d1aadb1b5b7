"""Failures as exceptions. Every failure the library reports is an `Error`
carrying the library's code, the step that failed and the system's error;
the common ones have their own subclasses, which are also the built-in
exceptions a Python program catches for the same thing: a device that
cannot be opened is an OSError (FileNotFoundError, PermissionError) with
its errno, a wait that ran out a TimeoutError, a bad argument a
ValueError."""

from __future__ import annotations

import errno as _errno

from . import _capi

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Dict, Optional, Type

# Reader status bytes the library returns as -s.
_STATUS_PASSWORD = 0x83
_STATUS_NO_CARD = 0x86
_STATUS_NO_SAM = 0x89
_STATUS_WRONG_CODE = 0x94
_STATUS_LOCKED = 0x96


class Error(Exception):
    """A failed call.

    code      the library's result code (negative; -s for a reader status s)
    text      what the code means
    step      the step that failed ("open", "send", "receive", "status", ...), or ""
    errno     the system's error number at the failure, or 0
    sys_text  the system's text for errno, or ""
    """

    def __init__(self, code: int, text: str, step: str = "", errno: int = 0, sys_text: str = "",
                 detail: str = "") -> None:
        message = f"{text} ({code})"
        if step:
            message = f"{step}: {message}"
        if sys_text:
            message += f": {sys_text}"
        if detail:
            message += f": {detail}"
        super().__init__(message)
        self.message = message
        self.code = code
        self.text = text
        self.step = step
        self.errno = errno
        self.sys_text = sys_text

    def __str__(self) -> str:
        # The same text whichever built-in class is a base too (OSError
        # would make its own of errno and strerror).
        return self.message


class Cancelled(Error):
    """Reader.cancel() ended the wait."""


class ReaderClosed(Error):
    """The reader was closed (by this thread or another)."""


class Timeout(Error, TimeoutError):
    """The reader did not answer within the wait."""


class Busy(Error):
    """Another reader or program has the device, or another thread holds the
    reader in a transaction beyond the wait."""


class WrongCode(Error):
    """The card refused the code presented (a try was spent), or a command it
    does not take. tries_left: the tries the card has left on that code, when
    the card could tell (else None)."""

    tries_left: Optional[int] = None


class CardLocked(Error):
    """No try is left on the card's code."""


class NoCard(Error):
    """No card in the slot (or no SAM in the socket)."""


class PasswordRequired(Error):
    """The reader's device password is in effect and has not been presented."""


class Unsupported(Error):
    """The card has no such operation."""


class OutOfMemory(Error, MemoryError):
    """The library ran out of memory; the call did not finish."""


class InternalError(Error):
    """An unexpected failure inside the library; the call did not finish."""


class BadArgument(Error, ValueError):
    """An argument or option the library takes no meaning from."""


class UnknownCard(BadArgument):
    """No card is known by that name (name: the name given)."""

    name: str = ""


class OutOfRange(BadArgument):
    """An address, length or count outside what the card or reader has."""


class BufferTooSmall(Error):
    """A reply longer than the package's buffer (it never happens with the
    sizes the package gives; kept apart so it cannot pass for another)."""


class OpenFailed(Error, OSError):
    """The device cannot be opened; errno says why (filename: the device)."""


class DeviceNotFound(OpenFailed, FileNotFoundError):
    """No device of that name."""


class DeviceAccess(OpenFailed, PermissionError):
    """The device may not be opened by this user."""


_BY_CODE: Dict[int, Type[Error]] = {
    _capi.KT_ERR_CANCELLED: Cancelled,
    _capi.KT_ERR_CLOSED: ReaderClosed,
    _capi.KT_ERR_TIMEOUT: Timeout,
    _capi.KT_ERR_BUSY: Busy,
    _capi.KT_ERR_HELD: Busy,
    -_STATUS_WRONG_CODE: WrongCode,
    -_STATUS_LOCKED: CardLocked,
    -_STATUS_NO_CARD: NoCard,
    -_STATUS_NO_SAM: NoCard,
    -_STATUS_PASSWORD: PasswordRequired,
    _capi.KT_ERR_PASSWORD: PasswordRequired,
    _capi.KT_ERR_UNSUPPORTED: Unsupported,
    _capi.KT_ERR_CARD: UnknownCard,
    _capi.KT_ERR_LENGTH: OutOfRange,
    _capi.KT_ERR_ADDRESS: OutOfRange,
    _capi.KT_ERR_OPTIONS: BadArgument,
    _capi.KT_ERR_ARGUMENT: BadArgument,
    _capi.KT_ERR_BUFFER: BufferTooSmall,
    _capi.KT_ERR_MEMORY: OutOfMemory,
    _capi.KT_ERR_INTERNAL: InternalError,
}

# A device that cannot be opened, by the system's reason.
_OPEN_BY_ERRNO: Dict[int, Type[OpenFailed]] = {
    _errno.ENOENT: DeviceNotFound,
    _errno.ENXIO: DeviceNotFound,
    _errno.ENODEV: DeviceNotFound,
    _errno.EACCES: DeviceAccess,
    _errno.EPERM: DeviceAccess,
}


def strerror(code: int) -> str:
    """The library's text for a result code."""
    return _capi.api().ktic_strerror(code).decode("utf-8", "replace")


def error_for(code: int, record: Optional[_capi.ErrorRecord] = None, detail: str = "",
              device: Optional[str] = None) -> Error:
    """The exception for a failed call's code; record, when it holds the same
    failure, adds the step and the system's error. device: the device an
    open failed on, for an OSError's filename."""
    cls = _BY_CODE.get(code, Error)
    if record is None or record.code != code:
        return cls(code, strerror(code), detail=detail)
    step = record.step.decode("utf-8", "replace")
    sys_errno = record.sys_errno
    if cls is Error and sys_errno and step == "open":
        cls = _OPEN_BY_ERRNO.get(sys_errno, OpenFailed)
    e = cls(code, record.text.decode("utf-8", "replace") or strerror(code), step, sys_errno,
            record.sys_text.decode("utf-8", "replace"), detail)
    if isinstance(e, OSError):
        e.strerror = e.sys_text or e.text
        if device is not None:
            e.filename = device
    return e
