"""The checks of the values a caller passes, shared by the reader and its
cards: each turns a Python value into what the library takes, or raises
TypeError/ValueError naming it, before anything reaches the library."""

from __future__ import annotations

import operator
import os

from . import _capi
from .errors import OutOfRange

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Protocol, Union

    BytesLike = Union[bytes, bytearray, memoryview]

    class Caller(Protocol):
        """What a card needs of its reader: one library call made on it."""

        def _call(self, fn: Callable[..., int], *args: object) -> int: ...

# Room enough for every answer of its kind: the library never writes more.
_PROTECTION_SIZE = 4
_CODE_ROOM = 16
_U32 = 0xFFFFFFFF


def _index(value: object, what: str, limit: int = _U32) -> int:
    """A whole number in 0..limit, or TypeError/ValueError naming what it is."""
    try:
        n = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    if not 0 <= n <= limit:
        raise ValueError(f"{what} must lie in 0..{limit}, not {n}")
    return n


def _int32(value: object, what: str) -> int:
    """A signed 32-bit whole number."""
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    n = operator.index(value)  # type: ignore[arg-type]
    if not -0x80000000 <= n <= 0x7FFFFFFF:
        raise ValueError(f"{what} must fit 32 bits, not {n}")
    return n


def _bytes(value: object, what: str) -> bytes:
    """Bytes in: bytes, bytearray or memoryview; text is refused."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{what} must be bytes, not {type(value).__name__}")


def _text(value: object, what: str) -> bytes:
    """A name or path for the library: no NUL, which would cut it short."""
    if isinstance(value, (str, bytes, os.PathLike)):
        encoded = os.fsencode(value)
        if b"\0" in encoded:
            raise ValueError(f"{what} must not contain NUL")
        return encoded
    raise TypeError(f"{what} must be a string, not {type(value).__name__}")


def too_long(n: int, room: int, what: str) -> OutOfRange:
    """The library's refusal of a length, found before a buffer is made for it."""
    code = _capi.KT_ERR_LENGTH
    return OutOfRange(code, _capi.api().ktic_strerror(code).decode("utf-8", "replace"),
                      detail=f"{n} {what}, there are {room}")
