"""ktic: the contact IC-card reader from Python.

    import ktic
    with ktic.open("/dev/ttyS0") as r:
        print(r.version, r.serial_number.hex())
        card = r.card("sle4442")
        card.present_code(b"\\xff\\xff\\xff")
        data = card.read(0, 32)

Bytes in, bytes out; every failure is a ktic.Error (see ktic.errors), and
also the built-in exception a Python program would catch for it.
The package loads libktic through ctypes (see ktic._library for where it
looks; KTIC_LIBRARY names it outright).
"""

import io as _io
import os as _os

from .card import Card, CardInfo, card_names
from .errors import (BadArgument, BufferTooSmall, Busy, Cancelled, CardLocked, DeviceAccess, DeviceNotFound, Error,
                     InternalError, NoCard, OpenFailed, OutOfMemory, OutOfRange, PasswordRequired, ReaderClosed,
                     Timeout, UnknownCard, Unsupported, WrongCode, strerror)
from .reader import Reader, open


def _version() -> str:
    # The project's one version file, beside the modules (in a checkout a
    # link to the top of the tree).
    with _io.open(_os.path.join(_os.path.dirname(__file__), "VERSION"), encoding="ascii") as f:
        return f.readline(64).strip()


__version__ = _version()

__all__ = [
    "open", "Reader", "Card", "CardInfo", "card_names", "strerror", "__version__",
    "Error", "Cancelled", "ReaderClosed", "Timeout", "Busy", "WrongCode", "CardLocked", "NoCard",
    "PasswordRequired", "Unsupported", "BadArgument", "UnknownCard", "OutOfRange", "BufferTooSmall",
    "OpenFailed", "DeviceNotFound", "DeviceAccess", "OutOfMemory", "InternalError",
]
