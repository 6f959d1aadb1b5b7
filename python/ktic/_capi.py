"""The library's reader object interface as ctypes sees it: the constants
and the prototypes, in one table. The names and values are the C header's
(a test compares them with it)."""

from __future__ import annotations

import _thread
import ctypes
from ctypes import POINTER, c_char, c_char_p, c_int, c_int32, c_size_t, c_uint, c_uint32, c_void_p

from . import _library

# Result codes (ktic.h and ktic_reader.h).
KT_OK = 0
KT_ERR_PASSWORD = -131
KT_ERR_TIMEOUT = -132
KT_ERR_BCC = -133
KT_ERR_NEGATIVE = -135
KT_ERR_PORT = -136
KT_ERR_LENGTH = -143
KT_ERR_ADDRESS = -144
KT_ERR_BUSY = -149
KT_ERR_T1 = -152
KT_ERR_OPTIONS = -170
KT_ERR_ARGUMENT = -171
KT_ERR_CLOSED = -172
KT_ERR_CANCELLED = -173
KT_ERR_CARD = -174
KT_ERR_UNSUPPORTED = -175
KT_ERR_BUFFER = -176
KT_ERR_HELD = -177
KT_ERR_MEMORY = -178
KT_ERR_INTERNAL = -179

# Sizes.
KT_ATR_MAX = 255
KT_TRANSMIT_REPLY_MAX = 65538

# Which code a code operation means; which flag; which slot.
KTIC_CODE_SECURITY = 0
KTIC_CODE_ERASE = 1
KTIC_FLAG_PROTECT = 0
KTIC_FLAG_READ = 1
KTIC_SLOT_CARD = 0
KTIC_SLOT_SAM = 1

# What a chip has (ktic_card_info's operations bits), by the names the
# package uses for them.
CARD_OPERATIONS = {
    "read": 0x00001,            # KTIC_CARD_READ
    "write": 0x00002,           # KTIC_CARD_WRITE
    "erase": 0x00004,           # KTIC_CARD_ERASE
    "code": 0x00008,            # KTIC_CARD_CODE
    "erase_code": 0x00010,      # KTIC_CARD_ERASE_CODE
    "protection": 0x00020,      # KTIC_CARD_PROTECTION
    "protect_bit": 0x00040,     # KTIC_CARD_PROTECT_BIT
    "fuse": 0x00080,            # KTIC_CARD_FUSE
    "personalise": 0x00100,     # KTIC_CARD_PERSONALISE
    "zone_flags": 0x00200,      # KTIC_CARD_ZONE_FLAGS
    "write_sc": 0x00400,        # KTIC_CARD_WRITE_SC
    "write_all": 0x00800,       # KTIC_CARD_WRITE_ALL
    "check": 0x01000,           # KTIC_CARD_CHECK
    "flash_status": 0x02000,    # KTIC_CARD_FLASH_STATUS
    "single": 0x04000,          # KTIC_CARD_SINGLE
}


class Options(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("baud", c_int32),
        ("parallel_mode", c_int32),
        ("aux_set", c_char_p),
        ("aux_init", c_char_p),
        ("aux_close", c_char_p),
        ("aux_on", c_char_p),
        ("aux_off", c_char_p),
        ("first_ms", c_int32),
        ("long_ms", c_int32),
        ("byte_ms", c_int32),
    ]


class ErrorRecord(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("code", c_int32),
        ("sys_errno", c_int32),
        ("step", c_char * 48),
        ("sys_text", c_char * 128),
        ("text", c_char * 128),
    ]


class CardInfo(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("name", c_char * 16),
        ("chip", c_char * 16),
        ("capacity", c_uint32),
        ("unit", c_uint32),
        ("areas", c_uint32),
        ("code_size", c_uint32),
        ("operations", c_uint32),
        ("detect", c_int32),
    ]


TRACE_FN = ctypes.CFUNCTYPE(None, c_int, POINTER(ctypes.c_ubyte), c_int, c_void_p)

_R = c_void_p  # ktic_reader *: an opaque identifier
_B = c_char_p  # byte buffers in (bytes) and out (create_string_buffer)
_S = c_char_p  # card names and devices, encoded
_PROTOTYPES = {
    "ktic_strerror": (c_char_p, [c_int]),
    "ktic_open": (c_int, [_S, POINTER(Options), POINTER(c_void_p)]),
    "ktic_close": (c_int, [_R]),
    "ktic_reader_error": (c_int, [_R, POINTER(ErrorRecord)]),
    "ktic_open_error": (c_int, [POINTER(ErrorRecord)]),
    "ktic_cancel": (c_int, [_R]),
    "ktic_begin": (c_int, [_R]),
    "ktic_end": (c_int, [_R]),
    "ktic_set_reader_trace": (c_int, [_R, TRACE_FN, c_void_p]),
    "ktic_set_idcodes": (c_int, [_R, _S, c_size_t, _B, c_size_t]),
    "ktic_version": (c_int, [_R, _B, c_size_t]),
    "ktic_serial_number": (c_int, [_R, _B, c_size_t]),
    "ktic_status": (c_int, [_R, POINTER(c_int)]),
    "ktic_beep": (c_int, [_R, c_int]),
    "ktic_eject": (c_int, [_R]),
    "ktic_power": (c_int, [_R, c_int]),
    "ktic_counter_read": (c_int, [_R, POINTER(c_int32)]),
    "ktic_counter_set": (c_int, [_R, c_int32]),
    "ktic_counter_add": (c_int, [_R, c_int32]),
    "ktic_memory_read": (c_int, [_R, c_uint, _B, c_size_t]),
    "ktic_memory_write": (c_int, [_R, c_uint, _B, c_size_t]),
    "ktic_password_present": (c_int, [_R, _B, c_size_t]),
    "ktic_password_change": (c_int, [_R, _B, c_size_t]),
    "ktic_password_read": (c_int, [_R, _B, c_size_t]),
    "ktic_password_mode": (c_int, [_R, c_int]),
    "ktic_card_get_info": (c_int, [_S, POINTER(CardInfo)]),
    "ktic_card_name": (c_int, [c_size_t, _B, c_size_t]),
    "ktic_card_read": (c_int, [_R, _S, c_int, c_uint, c_size_t, _B, c_size_t]),
    "ktic_card_write": (c_int, [_R, _S, c_int, c_uint, _B, c_size_t]),
    "ktic_card_write_sc": (c_int, [_R, _S, c_int, c_uint, _B, c_size_t]),
    "ktic_card_erase": (c_int, [_R, _S, c_int, c_uint, c_size_t]),
    "ktic_card_write_all": (c_int, [_R, _S]),
    "ktic_card_present_code": (c_int, [_R, _S, c_int, c_int, _B, c_size_t]),
    "ktic_card_change_code": (c_int, [_R, _S, c_int, c_int, _B, c_size_t]),
    "ktic_card_read_code": (c_int, [_R, _S, c_int, c_int, _B, c_size_t, POINTER(c_size_t)]),
    "ktic_card_error_counter": (c_int, [_R, _S, c_int, c_int, POINTER(c_int)]),
    "ktic_card_read_protection": (c_int, [_R, _S, _B, c_size_t]),
    "ktic_card_protect": (c_int, [_R, _S, c_uint, _B, c_size_t]),
    "ktic_card_read_with_protection": (c_int, [_R, _S, c_uint, c_size_t, _B, c_size_t]),
    "ktic_card_write_with_protection": (c_int, [_R, _S, c_uint, _B, c_size_t]),
    "ktic_card_clear_flag": (c_int, [_R, _S, c_int, c_int]),
    "ktic_card_fuse": (c_int, [_R, _S, c_int]),
    "ktic_card_personalise": (c_int, [_R, _S]),
    "ktic_card_single": (c_int, [_R, _S, c_uint]),
    "ktic_card_flash_status": (c_int, [_R, _S, POINTER(ctypes.c_ubyte)]),
    "ktic_card_check": (c_int, [_R, _S]),
    "ktic_card_detect": (c_int, [_R, _B, c_size_t]),
    "ktic_reset": (c_int, [_R, c_int, _B, c_size_t, POINTER(c_size_t)]),
    "ktic_transmit": (c_int, [_R, c_int, _B, c_size_t, _B, c_size_t, POINTER(c_size_t)]),
}


class _Api:
    """The loaded library with every prototype set; a name the library
    lacks is an AttributeError only when it is called."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self.lib = lib
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                fn = getattr(lib, name)
            except AttributeError:
                continue
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)


_api = None
_api_lock = _thread.allocate_lock()


def api() -> _Api:
    """The library, loaded on first use (by whichever thread comes first)."""
    global _api
    if _api is None:
        with _api_lock:
            if _api is None:
                _api = _Api(_library.load())
    return _api
