"""ktic: the contact IC-card reader from Python.

    import ktic
    with ktic.open("/dev/ttyS0") as r:
        print(r.version, r.serial_number.hex())
        card = r.card("sle4442")
        card.present_code(b"\\xff\\xff\\xff")
        data = card.read(0, 32)

Bytes in, bytes out; every failure is a ktic.Error (see ktic.errors).
The package loads libktic through ctypes (see ktic._library for where it
looks; KTIC_LIBRARY names it outright).
"""

from .card import Card, CardInfo, card_names
from .errors import (BufferTooSmall, Busy, Cancelled, CardLocked, Error, NoCard, OutOfRange, PasswordRequired,
                     ReaderClosed, Timeout, UnknownCard, Unsupported, WrongCode, strerror)
from .reader import Reader, open

__all__ = [
    "open", "Reader", "Card", "CardInfo", "card_names", "strerror",
    "Error", "Cancelled", "ReaderClosed", "Timeout", "Busy", "WrongCode", "CardLocked", "NoCard",
    "PasswordRequired", "Unsupported", "UnknownCard", "OutOfRange", "BufferTooSmall",
]
