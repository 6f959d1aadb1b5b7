"""Failures as exceptions. Every failure the library reports is an `Error`
carrying the library's code, the step that failed and the system's error;
the common ones have their own subclasses so that callers can catch just
those."""

from __future__ import annotations

from typing import Dict, Optional, Type

from . import _capi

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

    def __init__(self, code: int, text: str, step: str = "", errno: int = 0, sys_text: str = "") -> None:
        self.code = code
        self.text = text
        self.step = step
        self.errno = errno
        self.sys_text = sys_text
        message = f"{text} ({code})"
        if step:
            message = f"{step}: {message}"
        if sys_text:
            message += f": {sys_text}"
        super().__init__(message)


class Cancelled(Error):
    """Reader.cancel() ended the wait."""


class ReaderClosed(Error):
    """The reader was closed (by this thread or another)."""


class Timeout(Error):
    """The reader did not answer within the wait."""


class Busy(Error):
    """Another reader or program has the device, or another thread holds the
    reader in a transaction beyond the wait."""


class WrongCode(Error):
    """The card refused the code presented (a try was spent), or a command it
    does not take."""


class CardLocked(Error):
    """No try is left on the card's code."""


class NoCard(Error):
    """No card in the slot (or no SAM in the socket)."""


class PasswordRequired(Error):
    """The reader's device password is in effect and has not been presented."""


class Unsupported(Error):
    """The card has no such operation."""


class UnknownCard(Error, ValueError):
    """No card is known by that name."""


class OutOfRange(Error, ValueError):
    """An address, length or count outside what the card or reader has."""


class BufferTooSmall(Error):
    """A reply longer than the package's buffer (it never happens with the
    sizes the package gives; kept apart so it cannot pass for another)."""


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
    _capi.KT_ERR_BUFFER: BufferTooSmall,
}


def strerror(code: int) -> str:
    """The library's text for a result code."""
    return _capi.api().ktic_strerror(code).decode("utf-8", "replace")


def error_for(code: int, record: Optional[_capi.ErrorRecord] = None) -> Error:
    """The exception for a failed call's code; record, when it holds the same
    failure, adds the step and the system's error."""
    cls = _BY_CODE.get(code, Error)
    if record is not None and record.code == code:
        return cls(code, record.text.decode("utf-8", "replace") or strerror(code),
                   record.step.decode("utf-8", "replace"), record.sys_errno,
                   record.sys_text.decode("utf-8", "replace"))
    return cls(code, strerror(code))
