"""Memory cards: one object per chip type, over the reader it sits in.
What each chip has comes from the library's own card facts."""

from __future__ import annotations

from ctypes import byref, c_int, c_size_t, c_ubyte, create_string_buffer, sizeof

from . import _capi
from .errors import Error, WrongCode, error_for
from ._values import _bytes, _CODE_ROOM, _index, _PROTECTION_SIZE, _text, too_long

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import FrozenSet, List, Optional, Tuple

    from ._values import BytesLike, Caller


class CardInfo:
    """What a chip is and has.

    name        the short name ("4442")
    chip        the chip's name ("SLE4442")
    capacity    bytes of memory
    unit        bytes per address (2 for the word-organised AT93C46A, else 1)
    areas       areas or zones an address is counted in (1: one linear space)
    code_size   bytes of its security code (0: it has none)
    operations  the names of what it has: "read", "write", "code", ...
    detect      the number card detection names it by (0: not detected)
    """

    def __init__(self, name: str) -> None:
        raw = _capi.CardInfo()
        raw.size = sizeof(raw)
        rc = _capi.api().ktic_card_get_info(_text(name, "card"), byref(raw))
        if rc < 0:
            # The name as it was given, so that a typo shows.
            e = error_for(rc, detail=repr(name) + (" (ktic.card_names() lists the names)"
                                                  if rc == _capi.KT_ERR_CARD else ""))
            e.name = name  # type: ignore[attr-defined]
            raise e
        self.name = raw.name.decode("ascii")
        self.chip = raw.chip.decode("ascii")
        self.capacity = raw.capacity
        self.unit = raw.unit
        self.areas = raw.areas
        self.code_size = raw.code_size
        self.operations: FrozenSet[str] = frozenset(
            op for op, bit in _capi.CARD_OPERATIONS.items() if raw.operations & bit)
        self.detect = raw.detect

    def __repr__(self) -> str:
        return f"CardInfo({self.chip!r}, capacity={self.capacity}, operations={sorted(self.operations)})"


def card_names() -> List[str]:
    """The short name of every card the library knows."""
    names = []
    buf = create_string_buffer(32)
    index = 0
    while _capi.api().ktic_card_name(index, buf, sizeof(buf)) == 0:
        names.append(buf.value.decode("ascii"))
        index += 1
    return names


def _which(erase: bool) -> int:
    return _capi.KTIC_CODE_ERASE if erase else _capi.KTIC_CODE_SECURITY


class Card:
    """The memory card of one chip type in a reader's slot:
    `r.card("sle4442").read(0, 32)`.

    Addresses count in the chip's units from 0 within an area (area 0 for a
    card of one linear space; the zone of an AT88SC102, the area of an
    AT88SC1604, the page of an AT45D041). An operation the chip does not have
    raises Unsupported."""

    def __init__(self, reader: Caller, name: str) -> None:
        self.info = CardInfo(name)
        self._reader = reader
        self._name = _text(name, "card")

    def __repr__(self) -> str:
        return f"<ktic.Card {self.info.chip}>"

    @property
    def name(self) -> str:
        return self.info.name

    def _call(self, fn_name: str, *args: object) -> int:
        return self._reader._call(getattr(_capi.api(), fn_name), self._name, *args)

    # ---- data ---------------------------------------------------------------
    def read(self, addr: int = 0, length: Optional[int] = None, area: int = 0) -> bytes:
        """length units at addr (without length: to the end of a card of one
        linear space)."""
        a = _index(addr, "addr")
        if length is None:
            if self.info.areas != 1:
                raise ValueError(f"{self.info.chip} has {self.info.areas} areas: give the length")
            length = max(self.info.capacity // self.info.unit - a, 0)
        n = _index(length, "length")
        self._fits(n)
        buf = create_string_buffer(n * self.info.unit)
        self._call("ktic_card_read", _area(area), a, n, buf, sizeof(buf))
        return buf.raw

    def _fits(self, n: int) -> None:
        """A length no larger than the card, refused before a buffer is made
        for it (the library checks the address and the rest)."""
        units = self.info.capacity // self.info.unit
        if n > units:
            raise too_long(n, units, "units asked of the " + self.info.chip)

    def write(self, addr: int, data: BytesLike, area: int = 0) -> None:
        """Writes data at addr (whole units: 2 bytes a word on the AT93C46A)."""
        b = _bytes(data, "data")
        self._call("ktic_card_write", _area(area), _index(addr, "addr"), b, self._length(b))

    def write_sc(self, addr: int, data: BytesLike, area: int = 0) -> None:
        """Writes into a security-code area (the AT88SC cards)."""
        b = _bytes(data, "data")
        self._call("ktic_card_write_sc", _area(area), _index(addr, "addr"), b, self._length(b))

    def _length(self, data: bytes) -> int:
        """The length the library takes for data: its bytes, in whole units
        (the library refuses half a word with a bare argument error; this
        says which chip and why)."""
        if len(data) % self.info.unit:
            raise ValueError(f"{self.info.chip} takes data in units of {self.info.unit} bytes, "
                             f"not {len(data)} bytes")
        return len(data)

    def erase(self, addr: int = 0, length: int = 0, area: int = 0) -> None:
        """Erases length bytes at addr; the three-wire EEPROMs erase the whole
        chip (length 0)."""
        self._call("ktic_card_erase", _area(area), _index(addr, "addr"), _index(length, "length"))

    def write_all(self) -> None:
        """The three-wire EEPROMs' write-all."""
        self._call("ktic_card_write_all")

    # ---- codes --------------------------------------------------------------
    def present_code(self, code: BytesLike, *, erase: bool = False, zone: int = 0) -> None:
        """Presents the security code (erase=True: the erase code) of zone.
        A wrong one raises WrongCode and spends a try."""
        b = _bytes(code, "code")
        try:
            self._call("ktic_card_present_code", _which(erase), _area(zone, "zone"), b, len(b))
        except WrongCode as e:
            # Said with the tries left, as the card counts them now.
            try:
                e.tries_left = self.tries_left(erase=erase, zone=zone)
            except Error:
                raise e from None
            e.message += f"; {e.tries_left} {'try' if e.tries_left == 1 else 'tries'} left"
            raise e from None

    def change_code(self, code: BytesLike, *, erase: bool = False, zone: int = 0) -> None:
        b = _bytes(code, "code")
        self._call("ktic_card_change_code", _which(erase), _area(zone, "zone"), b, len(b))

    def read_code(self, *, erase: bool = False, zone: int = 0) -> bytes:
        buf = create_string_buffer(_CODE_ROOM)
        n = c_size_t()
        self._call("ktic_card_read_code", _which(erase), _area(zone, "zone"), buf, sizeof(buf), byref(n))
        return buf.raw[:n.value]

    def tries_left(self, *, erase: bool = False, zone: int = 0) -> int:
        """The tries left on the code's error counter."""
        count = c_int()
        self._call("ktic_card_error_counter", _which(erase), _area(zone, "zone"), byref(count))
        return count.value

    @property
    def error_counter(self) -> int:
        """The tries left on the security code."""
        return self.tries_left()

    # ---- protection, fuse, personalisation --------------------------------
    def protection(self) -> bytes:
        """The protection bits (SLE4442/4432): 4 bytes, most significant bit first."""
        buf = create_string_buffer(_PROTECTION_SIZE)
        self._call("ktic_card_read_protection", buf, sizeof(buf))
        return buf.raw

    def protect(self, addr: int, data: BytesLike) -> None:
        """Protects the bytes at addr; data is what they hold."""
        b = _bytes(data, "data")
        self._call("ktic_card_protect", _index(addr, "addr"), b, len(b))

    def read_with_protection(self, addr: int, length: int) -> Tuple[bytes, bytes]:
        """(data, protection) of length bytes at addr (SLE4428/4418): a
        protection byte per data byte."""
        n = _index(length, "length")
        self._fits(n)
        buf = create_string_buffer(2 * n)
        self._call("ktic_card_read_with_protection", _index(addr, "addr"), n, buf, sizeof(buf))
        return buf.raw[0::2], buf.raw[1::2]

    def write_with_protection(self, addr: int, data: BytesLike) -> None:
        b = _bytes(data, "data")
        self._call("ktic_card_write_with_protection", _index(addr, "addr"), b, len(b))

    def clear_flag(self, zone: int, read: bool = False) -> None:
        """Clears a zone's protection flag (read=True: its read flag)."""
        self._call("ktic_card_clear_flag", _area(zone, "zone"), _capi.KTIC_FLAG_READ if read else _capi.KTIC_FLAG_PROTECT)

    def fuse(self, on: bool = True) -> None:
        """Simulates the blown fuse (on) or cancels the simulation."""
        self._call("ktic_card_fuse", 1 if on else 0)

    def personalise(self) -> None:
        self._call("ktic_card_personalise")

    def single(self, addr: int) -> None:
        """The SLE4406's single-address command."""
        self._call("ktic_card_single", _index(addr, "addr"))

    def flash_status(self) -> int:
        """The AT45D041's status register."""
        status = c_ubyte()
        self._call("ktic_card_flash_status", byref(status))
        return status.value

    def check(self) -> bool:
        """The chip's type test: True when the card in the slot behaves as
        this chip."""
        try:
            self._call("ktic_card_check")
        except Error as e:
            if e.code == _capi.KT_ERR_BCC:
                return False
            raise
        return True


def _area(value: object, what: str = "area") -> int:
    return _index(value, what, 0x7FFFFFFF)
