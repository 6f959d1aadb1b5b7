"""The reader object: one open reader, its services, its cards and the
APDU exchange of microprocessor cards and SAMs."""

from __future__ import annotations

import ctypes
import os
import weakref
from ctypes import byref, c_int, c_int32, c_size_t, c_ubyte, c_void_p, create_string_buffer, sizeof

from . import _capi, _interrupt
from ._values import _bytes, _index, _int32, _text, too_long
from .card import Card
from .errors import Error, ReaderClosed, error_for

# typing costs more to import than the whole package: for checkers only.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterable, Optional, Union

    from ._values import BytesLike
    # A trace receives the direction (0: request sent, 1: answer received,
    # as far as it came) and the frame's bytes.
    TraceFunction = Callable[[int, bytes], None]

# Room enough for every answer of its kind: the library never writes more.
_VERSION_ROOM = 64
_SERIAL_NUMBER_SIZE = 16
_PASSWORD_SIZE = 3
_DETECT_ROOM = 32
_MEMORY_SIZE = 384  # the reader's general memory, 0x000-0x17F


def _closed(what: str = "") -> ReaderClosed:
    code = _capi.KT_ERR_CLOSED
    return ReaderClosed(code, _capi.api().ktic_strerror(code).decode("utf-8", "replace"), what)


class Reader:
    """An open reader. Use it in a `with` block, or close() it.

    Any thread may use a reader; its calls run one after another. cancel()
    from another thread ends the wait of the call now running, which raises
    Cancelled. Errors are raised as ktic.Error (see ktic.errors)."""

    def __init__(self, device: Union[str, bytes, "os.PathLike[str]"], *, baud: int = 0, first_ms: int = 0,
                 long_ms: int = 0, byte_ms: int = 0, parallel_mode: int = 0,
                 aux_set: Optional[str] = None, aux_init: Optional[str] = None, aux_close: Optional[str] = None,
                 aux_on: Optional[str] = None, aux_off: Optional[str] = None) -> None:
        self._handle: Optional[int] = None
        self._device = device
        self._trace_fn: Optional[TraceFunction] = None
        self._c_trace: Optional[object] = None
        api = _capi.api()
        opts = _capi.Options()
        opts.size = sizeof(_capi.Options)
        opts.baud = _index(baud, "baud", 0x7FFFFFFF)
        opts.parallel_mode = _index(parallel_mode, "parallel_mode", 1)
        for name, value in (("aux_set", aux_set), ("aux_init", aux_init), ("aux_close", aux_close),
                            ("aux_on", aux_on), ("aux_off", aux_off)):
            setattr(opts, name, None if value is None else _text(value, name))
        for name, value in (("first_ms", first_ms), ("long_ms", long_ms), ("byte_ms", byte_ms)):
            setattr(opts, name, _index(value, name, 0x7FFFFFFF))
        out = c_void_p()
        rc = api.ktic_open(_text(device, "device"), byref(opts), byref(out))
        if rc < 0:
            record = _capi.ErrorRecord()
            record.size = sizeof(record)
            if api.ktic_open_error(byref(record)) < 0:
                raise error_for(rc)
            raise error_for(rc, record, device=os.fsdecode(device) if isinstance(device, bytes) else str(device))
        self._handle = out.value

    # ---- lifetime ----------------------------------------------------------
    def close(self) -> None:
        """Closes the reader; a call another thread is making on it ends with
        ReaderClosed. Closing again does nothing. Busy when a call on another
        thread would not leave the port: the reader is closed to every
        caller, but its port stays open until that call returns."""
        handle, self._handle = self._handle, None
        if handle is None:
            return
        rc = _capi.api().ktic_close(handle)
        # Closed already: two threads closed it at once.
        if rc < 0 and rc != _capi.KT_ERR_CLOSED:
            raise error_for(rc)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __repr__(self) -> str:
        return f"<ktic.Reader {os.fsdecode(self._device)!r}{' closed' if self._handle is None else ''}>"

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def _call(self, fn: Callable[..., int], *args: object) -> int:
        handle = self._handle
        if handle is None:
            raise _closed()
        rc = _interrupt.call(fn, handle, args)
        if rc < 0:
            if rc == _capi.KT_ERR_CANCELLED and self._handle is None:
                # Closing ends a waiting call through the same wake-up as a
                # cancel; the caller is told what happened to the reader.
                raise _closed()
            raise self._error(handle, rc)
        return rc

    def _error(self, handle: int, rc: int) -> Error:
        record = _capi.ErrorRecord()
        record.size = sizeof(record)
        if _capi.api().ktic_reader_error(handle, byref(record)) < 0:
            return error_for(rc)
        return error_for(rc, record)

    # ---- cancel, transactions, trace --------------------------------------
    def cancel(self) -> None:
        """Ends the wait of the call running on this reader (it raises
        Cancelled); with no call running, the next call's first wait."""
        self._call(_capi.api().ktic_cancel)

    def begin(self) -> None:
        """Holds the reader for this thread until end(): other threads' calls
        wait meanwhile (bounded; then Busy)."""
        self._call(_capi.api().ktic_begin)

    def end(self) -> None:
        self._call(_capi.api().ktic_end)

    def transaction(self) -> "_Transaction":
        """`with r.transaction():` holds the reader for this thread."""
        return _Transaction(self)

    def set_trace(self, fn: Optional[TraceFunction]) -> None:
        """Calls fn(direction, frame) for every frame of this reader, on the
        thread making the call; None turns the trace off. An exception raised
        by fn cannot cross the library: Python reports it on standard error
        (its unraisable hook) and the call goes on."""
        if fn is None:
            self._call(_capi.api().ktic_set_reader_trace, _capi.TRACE_FN(), None)
            self._trace_fn = None
            return
        self._trace_fn = fn
        self._call(_capi.api().ktic_set_reader_trace, self._trace_entry(), None)

    def _trace_entry(self) -> object:
        """The one C function the library calls for this reader's frames. It
        lives as long as the reader, since a call running on another thread
        may still report to it after the trace was changed, and it passes each
        frame to whichever Python function is set at that moment."""
        if self._c_trace is None:
            me = weakref.ref(self)

            def trace(direction: int, data: "ctypes._Pointer[c_ubyte]", length: int, _ctx: object) -> None:
                reader = me()
                target = reader._trace_fn if reader is not None else None
                if target is not None:
                    target(direction, ctypes.string_at(data, length) if length > 0 else b"")

            self._c_trace = _capi.TRACE_FN(trace)
        return self._c_trace

    def set_idcodes(self, card: str, codes: Iterable[BytesLike]) -> None:
        """The identification codes the card's type test accepts besides its
        own (2 bytes each, 4 for the SLE4428; at most 20), replacing this
        reader's earlier list for that card; no codes empties it."""
        items = [_bytes(c, "code") for c in codes]
        if len({len(c) for c in items}) > 1:
            raise ValueError("identification codes must all have the same length")
        joined = b"".join(items)
        self._call(_capi.api().ktic_set_idcodes, _text(card, "card"), len(items), joined, len(joined))

    # ---- reader services ----------------------------------------------------
    @property
    def version(self) -> str:
        """The reader's version text."""
        buf = create_string_buffer(_VERSION_ROOM)
        self._call(_capi.api().ktic_version, buf, sizeof(buf))
        return buf.value.decode("latin-1")

    @property
    def serial_number(self) -> bytes:
        buf = create_string_buffer(_SERIAL_NUMBER_SIZE)
        self._call(_capi.api().ktic_serial_number, buf, sizeof(buf))
        return buf.raw

    @property
    def status(self) -> bool:
        """True when a card is in the slot."""
        present = c_int()
        self._call(_capi.api().ktic_status, byref(present))
        return present.value != 0

    def beep(self, units: int = 10) -> None:
        """Sounds the beeper for units of 10 ms (0..255)."""
        self._call(_capi.api().ktic_beep, _index(units, "units", 255))

    def eject(self) -> None:
        self._call(_capi.api().ktic_eject)

    def power(self, on: bool) -> None:
        """Switches the slot's power on or off."""
        self._call(_capi.api().ktic_power, 1 if on else 0)

    @property
    def counter(self) -> int:
        """The counter kept in the reader."""
        value = c_int32()
        self._call(_capi.api().ktic_counter_read, byref(value))
        return value.value

    @counter.setter
    def counter(self, value: int) -> None:
        self._call(_capi.api().ktic_counter_set, _int32(value, "counter"))

    def counter_add(self, delta: int) -> None:
        """Adds delta to the counter (negative: subtracts; it never goes below 0)."""
        self._call(_capi.api().ktic_counter_add, _int32(delta, "delta"))

    def memory_read(self, offset: int, length: int) -> bytes:
        """length bytes of the reader's general memory at offset."""
        n = _index(length, "length")
        if n > _MEMORY_SIZE:
            raise too_long(n, _MEMORY_SIZE, "bytes asked of the reader's memory")
        buf = create_string_buffer(n)
        self._call(_capi.api().ktic_memory_read, _index(offset, "offset"), buf, n)
        return buf.raw

    def memory_write(self, offset: int, data: BytesLike) -> None:
        b = _bytes(data, "data")
        self._call(_capi.api().ktic_memory_write, _index(offset, "offset"), b, len(b))

    def present_password(self, code: BytesLike) -> None:
        """Presents the reader's device password (3 bytes)."""
        b = _bytes(code, "code")
        self._call(_capi.api().ktic_password_present, b, len(b))

    def change_password(self, code: BytesLike) -> None:
        b = _bytes(code, "code")
        self._call(_capi.api().ktic_password_change, b, len(b))

    def read_password(self) -> bytes:
        buf = create_string_buffer(_PASSWORD_SIZE)
        self._call(_capi.api().ktic_password_read, buf, sizeof(buf))
        return buf.raw

    def set_password_mode(self, on: bool) -> None:
        """Puts the device password in effect (on) or out of it."""
        self._call(_capi.api().ktic_password_mode, 1 if on else 0)

    # ---- cards --------------------------------------------------------------
    def card(self, name: str) -> Card:
        """The memory card of that chip in the slot: "sle4442", "24c02", ...
        (UnknownCard for a name no chip has)."""
        return Card(self, name)

    def detect(self) -> Optional[str]:
        """The short name of the memory card in the slot, or None when no
        memory card answers."""
        buf = create_string_buffer(_DETECT_ROOM)
        self._call(_capi.api().ktic_card_detect, buf, sizeof(buf))
        return buf.value.decode("ascii") or None

    def reset(self, sam: bool = False) -> bytes:
        """Resets the CPU card (or the SAM) and gives its answer to reset."""
        buf = create_string_buffer(_capi.KT_ATR_MAX)
        n = c_size_t()
        self._call(_capi.api().ktic_reset, _slot(sam), buf, sizeof(buf), byref(n))
        return buf.raw[:n.value]

    def transmit(self, apdu: BytesLike, sam: bool = False) -> bytes:
        """Sends one APDU to the CPU card (or the SAM) over T=1 and gives the
        whole reply, data then SW1 SW2; 61xx and 6Cxx are followed up."""
        b = _bytes(apdu, "apdu")
        buf = create_string_buffer(_capi.KT_TRANSMIT_REPLY_MAX)
        n = c_size_t()
        self._call(_capi.api().ktic_transmit, _slot(sam), b, len(b), buf, sizeof(buf), byref(n))
        return buf.raw[:n.value]


class _Transaction:
    """What Reader.transaction() gives: begin() on entry, end() on exit."""

    def __init__(self, reader: Reader) -> None:
        self._reader = reader

    def __enter__(self) -> Reader:
        self._reader.begin()
        return self._reader

    def __exit__(self, *exc: object) -> None:
        if self._reader._handle is not None:
            self._reader.end()


def _slot(sam: bool) -> int:
    return _capi.KTIC_SLOT_SAM if sam else _capi.KTIC_SLOT_CARD


def open(device: Union[str, bytes, "os.PathLike[str]"], **options: object) -> Reader:  # noqa: A001
    """Opens the reader on device ("/dev/ttyS0"); options as Reader takes them
    (baud, first_ms, long_ms, byte_ms, aux_on, ...)."""
    return Reader(device, **options)  # type: ignore[arg-type]


__all__ = ["Reader", "open"]
