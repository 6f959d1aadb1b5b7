/*
 * ktic_reader.h - the reader object interface of the ktic library.
 *
 * Included by ktic.h; a program may include either. This interface sits
 * beside the classic one (one function per operation and chip) and drives the
 * same reader over the same wire: a call here sends exactly the frames of the
 * classic call it corresponds to.
 *
 * The reader object. ktic_open() opens one reader and gives an opaque
 * ktic_reader that owns everything of that reader: its port, its settings
 * (waits, auxiliary-port strings), its trace callback, its identification
 * codes, the T=1 state of its card and SAM and its last error.
 *
 * Results. Every function returns KT_OK (0) or a negative code: the classic
 * codes of ktic.h (a reader status s as -s), plus the KT_ERR_ codes below,
 * which only this interface gives. ktic_strerror() names every one.
 *
 * Buffers. Every output buffer comes with its size in bytes. A call that
 * would need more room than the size given returns KT_ERR_BUFFER before it
 * sends anything and writes nothing at all; nothing is ever written past the
 * size given. Counts written through pointers (*len) are set only on success
 * unless said otherwise.
 *
 * Threads. Any thread may call any function on any reader. The calls on one
 * reader run one after another, each whole; calls on different readers run
 * side by side. ktic_cancel() may be called from any thread at any time.
 * ktic_begin()/ktic_end() hold a reader for one thread across several calls.
 *
 * Lifetime. A ktic_reader value is a generation-checked identifier, never a
 * pointer the library dereferences: identifiers are not reused while the
 * process runs. After ktic_close() every call with that value returns
 * KT_ERR_CLOSED (a value never returned by ktic_open gives KT_ERR_CLOSED as
 * well). A call already running on another thread when the reader is closed
 * keeps the reader's memory alive until it returns; it ends within one poll
 * of the close with KT_ERR_CLOSED or its own result, never touching another
 * reader. The memory of a reader is freed when the last such call returns.
 *
 * Card names. The memory-card functions take the card as a name string, in
 * any case: the chip's name ("sle4442", "AT24C02") or its short name as the
 * classic functions spell it ("4442", "24c02"). An unknown name gives
 * KT_ERR_CARD; an operation the chip does not have gives KT_ERR_UNSUPPORTED.
 * ktic_card_get_info() tells what a chip has.
 */
#ifndef KTIC_READER_H
#define KTIC_READER_H

#include <stddef.h>
#include <stdint.h>

#include "ktic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes of this interface ------------------------------------------- */
#define KT_ERR_OPTIONS (-170)     /* the options struct has a size this library does not know */
#define KT_ERR_ARGUMENT (-171)    /* a required pointer is NULL, or an argument has no meaning here */
#define KT_ERR_CLOSED (-172)      /* the reader was closed (or never opened) */
#define KT_ERR_CANCELLED (-173)   /* ktic_cancel() ended the wait */
#define KT_ERR_CARD (-174)        /* unknown card name */
#define KT_ERR_UNSUPPORTED (-175) /* the card (or this build) has no such operation */
#define KT_ERR_BUFFER (-176)      /* an output buffer is smaller than the call needs */
#define KT_ERR_HELD (-177)        /* another thread holds the reader (ktic_begin) beyond the wait */

typedef struct ktic_reader ktic_reader;

/* ---- Opening and closing ----------------------------------------------- */
/* Options of ktic_open. Set size to sizeof(struct ktic_options) and every
 * field you do not use to 0 (memset the struct, then set size):
 * 0 means the build's default everywhere. Later versions add fields at the
 * end only; a size this library does not know gives KT_ERR_OPTIONS. */
struct ktic_options {
  uint32_t size;
  /* Line speed in bits per second; 0: 9600. A speed the port cannot run at
   * (ktic_line_speed lists those it can) gives KT_ERR_OPTIONS. */
  int32_t baud;
  /* Windows parallel port only: 0 half-byte transfers, 1 full-byte. */
  int32_t parallel_mode;
  /* Unix, terminal auxiliary port: when aux_on is not NULL the reader is
   * taken to sit on the auxiliary (printer) port of the terminal named by
   * device (NULL or "": the terminal of standard output), and these strings
   * switch it: aux_set and aux_init are sent once at open, aux_close at
   * close, aux_on before and aux_off after each byte of a request (at most
   * 59 characters each; a backslash and three characters stand for ESC as in
   * the link configuration file). NULL: an empty string. */
  const char *aux_set;
  const char *aux_init;
  const char *aux_close;
  const char *aux_on;
  const char *aux_off;
  /* Waits in milliseconds; 0: the build's default. first_ms is the wait for
   * the first byte of an answer, long_ms the same for slow commands (card
   * resets, long writes), byte_ms the wait between the bytes of an answer.
   * Each lies in 1..60000, else KT_ERR_OPTIONS. */
  int32_t first_ms;
  int32_t long_ms;
  int32_t byte_ms;
};

/* Opens the reader on device and asks it nothing.
 *   Unix: device is the serial device's path ("/dev/ttyS0"), or the
 *         terminal when aux_on is given.
 *   Windows: "COM1".."COM99", or "LPT1" for the parallel port.
 * opts may be NULL (all defaults). On success *out receives the reader.
 * On failure *out is set to NULL and the code says why; ktic_open_error()
 * gives the step and the system's error of the last failed open of the
 * calling thread. KT_ERR_BUSY: another reader or program has the device. */
KTIC_API int ktic_open(const char *device, const struct ktic_options *opts, ktic_reader **out);

/* The index-th line speed (0 upwards, slowest first) at which this build
 * opens a serial device (terminal == 0; Windows: a COM port) or a terminal's
 * auxiliary port (terminal != 0; the Windows build has none) into *bps:
 * the speeds ktic_open takes. KT_ERR_ARGUMENT past the last one. Needs no
 * reader. */
KTIC_API int ktic_line_speed(size_t index, int terminal, int32_t *bps);

/* Closes the reader: restores and closes its port. A call of another thread
 * that runs or waits on the reader ends with KT_ERR_CANCELLED or
 * KT_ERR_CLOSED; the close waits for it to leave (a call that would not leave
 * within 30 seconds, or the closing thread's own, keeps the port: the close
 * gives KT_ERR_HELD, and the port closes when that call leaves).
 * Closing twice, or a value never opened, gives KT_ERR_CLOSED; NULL gives
 * KT_ERR_ARGUMENT. */
KTIC_API int ktic_close(ktic_reader *reader);

/* ---- Errors ---------------------------------------------------------------- */
/* What went wrong in the last failed call on a reader. */
struct ktic_error {
  uint32_t size;      /* set by the caller: sizeof(struct ktic_error) */
  int32_t code;       /* the library's code, as the call returned it; 0: no failure yet */
  int32_t sys_errno;  /* the system's error number at the failure, or 0 */
  char step[48];      /* the step that failed: "open", "send", "receive", "status", "check", ... */
  char sys_text[128]; /* strerror(sys_errno), or "" */
  char text[128];     /* ktic_strerror(code) */
};

/* Copies the reader's last failure into *err (err->size set by the caller;
 * a size this library does not know gives KT_ERR_OPTIONS). The record is the
 * reader's, not the thread's: with several threads on one reader it is the
 * failure of whichever call failed last. KT_ERR_CLOSED after ktic_close. */
KTIC_API int ktic_reader_error(ktic_reader *reader, struct ktic_error *err);
/* The same for the calling thread's last ktic_open that failed. */
KTIC_API int ktic_open_error(struct ktic_error *err);

/* ---- Cancel, transactions, trace ---------------------------------------- */
/* Ends the wait of the call now running on the reader within one poll (on
 * Unix at once; in the Windows build within 20 ms): that call returns
 * KT_ERR_CANCELLED. A cancel with no call running ends the next call's first
 * wait at once; the call after that runs normally. Callable from any thread
 * at any time. */
KTIC_API int ktic_cancel(ktic_reader *reader);

/* Holds the reader for the calling thread until ktic_end(): another thread's
 * calls on this reader wait meanwhile (for at most 30 seconds, then
 * KT_ERR_HELD; a call also waits so long at most for another thread's call
 * on the same reader to end). Nested begins count; each needs its end. ktic_end from a
 * thread that does not hold the reader gives KT_ERR_ARGUMENT. ktic_close
 * ends a transaction. */
KTIC_API int ktic_begin(ktic_reader *reader);
KTIC_API int ktic_end(ktic_reader *reader);

/* Trace of this reader's frames: fn is called with each request as it is
 * sent (direction 0) and each answer as far as it came (direction 1), on the
 * thread making the call, while the reader is held (fn must not call this
 * reader). NULL turns it off. The process-wide ktic_set_trace() hook still
 * sees every frame. */
KTIC_API int ktic_set_reader_trace(ktic_reader *reader, ktic_trace_fn fn, void *ctx);

/* Identification codes that the type tests (ktic_card_check,
 * ktic_card_detect) of this reader accept for a card besides the chip's own
 * (card: "sle4442", "sle4428", "sle4404", "sle4406", "at88sc102",
 * "at88sc1604", "at88sc1604b"; the SLE4432 is tested as the SLE4442 and the
 * SLE4418 has no identification bytes, so they and the other cards give
 * KT_ERR_UNSUPPORTED): count codes (at most 20) of 2 bytes each, 4 for the
 * SLE4428, one after another in codes; size is their bytes, count times the
 * code's size, else KT_ERR_LENGTH. They replace this reader's earlier list
 * for that card; count 0 empties it. */
KTIC_API int ktic_set_idcodes(ktic_reader *reader, const char *card, size_t count, const unsigned char *codes,
                              size_t size);

/* ---- Reader services ---------------------------------------------------- */
/* The reader's version text into buf (NUL-terminated, at most 18 characters
 * and the NUL; size >= 19 always suffices). */
KTIC_API int ktic_version(ktic_reader *reader, char *buf, size_t size);
/* The 16-byte serial number. size >= 16. */
KTIC_API int ktic_serial_number(ktic_reader *reader, unsigned char *buf, size_t size);
/* Card state: 0 no card; bit 0 a card in the card slot; bit 1 a card in
 * the SAM slot (as get_status). */
KTIC_API int ktic_status(ktic_reader *reader, int *state);
/* The same from one status request and no second attempt (get_status0):
 * for polling, where a reader that stopped answering should cost one wait,
 * not four. */
KTIC_API int ktic_presence(ktic_reader *reader, int *state);
/* Sounds the beeper; time as dv_beep takes it (0..255, in the reader's
 * units); outside that range KT_ERR_ARGUMENT. */
KTIC_API int ktic_beep(ktic_reader *reader, int time);
/* Ejects the card. */
KTIC_API int ktic_eject(ktic_reader *reader);
/* Switches the slot's power on (on != 0) or off. */
KTIC_API int ktic_power(ktic_reader *reader, int on);
/* Switches the SAM's supply on (on != 0) or off (sam_power_on,
 * sam_power_down). The Windows build has no such command:
 * KT_ERR_UNSUPPORTED. */
KTIC_API int ktic_sam_power(ktic_reader *reader, int on);
/* The reader's counter. */
KTIC_API int ktic_counter_read(ktic_reader *reader, int32_t *value);
KTIC_API int ktic_counter_set(ktic_reader *reader, int32_t value);
/* Adds delta (negative: subtracts; KT_ERR_NEGATIVE below zero; INT32_MIN:
 * KT_ERR_ARGUMENT). The Windows build has no such command: KT_ERR_UNSUPPORTED. */
KTIC_API int ktic_counter_add(ktic_reader *reader, int32_t delta);
/* The reader's general memory: len bytes at offset. */
KTIC_API int ktic_memory_read(ktic_reader *reader, unsigned offset, unsigned char *buf, size_t len);
KTIC_API int ktic_memory_write(ktic_reader *reader, unsigned offset, const unsigned char *data, size_t len);
/* The device password (3 bytes): present it, change it, read it (size >= 3),
 * and switch whether it is in effect (on != 0). */
KTIC_API int ktic_password_present(ktic_reader *reader, const unsigned char *code, size_t len);
KTIC_API int ktic_password_change(ktic_reader *reader, const unsigned char *code, size_t len);
KTIC_API int ktic_password_read(ktic_reader *reader, unsigned char *buf, size_t size);
KTIC_API int ktic_password_mode(ktic_reader *reader, int on);

/* ---- Memory cards --------------------------------------------------------- */
/* What a chip has, for ktic_card_get_info. */
#define KTIC_CARD_READ 0x00001u           /* ktic_card_read */
#define KTIC_CARD_WRITE 0x00002u          /* ktic_card_write */
#define KTIC_CARD_ERASE 0x00004u          /* ktic_card_erase (a range, or the whole chip) */
#define KTIC_CARD_CODE 0x00008u           /* security code: present, change, read, error counter */
#define KTIC_CARD_ERASE_CODE 0x00010u     /* erase code: the same with KTIC_CODE_ERASE */
#define KTIC_CARD_PROTECTION 0x00020u     /* protection bits: read_protection, protect */
#define KTIC_CARD_PROTECT_BIT 0x00040u    /* data with a protection bit per byte */
#define KTIC_CARD_FUSE 0x00080u           /* simulated fuse */
#define KTIC_CARD_PERSONALISE 0x00100u    /* personalisation */
#define KTIC_CARD_ZONE_FLAGS 0x00200u     /* clear a zone's protection or read flag */
#define KTIC_CARD_WRITE_SC 0x00400u       /* ktic_card_write_sc (security-code areas) */
#define KTIC_CARD_WRITE_ALL 0x00800u      /* ktic_card_write_all */
#define KTIC_CARD_CHECK 0x01000u          /* ktic_card_check (a type test) */
#define KTIC_CARD_FLASH_STATUS 0x02000u   /* ktic_card_flash_status */
#define KTIC_CARD_SINGLE 0x04000u         /* ktic_card_single (the SLE4406 single-address command) */

/* How a chip is addressed, for ktic_card_info.bus. */
#define KTIC_BUS_OTHER 0     /* a protocol of the chip's own (SLE4404/4406, AT88SC, AT45D041) */
#define KTIC_BUS_I2C 1       /* I2C, one word-address byte (AT24C01A..AT24C16) */
#define KTIC_BUS_I2C_WIDE 2  /* I2C, two word-address bytes (AT24C32, AT24C64) */
#define KTIC_BUS_2WIRE 3     /* the SLE4432/4442 two-wire bus */
#define KTIC_BUS_3WIRE 4     /* the SLE4418/4428 three-wire bus */
#define KTIC_BUS_AT93C 5     /* the AT93C three-wire EEPROMs (ktic_card_erase erases them whole) */

struct ktic_card_info {
  uint32_t size;        /* set by the caller: sizeof(struct ktic_card_info); the size of the
                           struct before bus and protect_span were added is taken too, and
                           then those are not written */
  char name[16];        /* short name: "4442" */
  char chip[16];        /* chip name: "SLE4442" */
  uint32_t capacity;    /* bytes of the card's memory */
  uint32_t unit;        /* bytes per address: 2 for the word-organised AT93C46A, else 1 */
  uint32_t areas;       /* areas or zones an address is counted in (1: one linear space;
                           the AT45D041: its pages, addressed as area = page) */
  uint32_t code_size;   /* bytes of the security code, 0 when it has none */
  uint32_t operations;  /* KTIC_CARD_ bits */
  int32_t detect;       /* what ktic_card_detect names it by (classic chk_card code), 0: not detected */
  uint32_t bus;         /* KTIC_BUS_ */
  uint32_t protect_span; /* addresses from 0 that protection reaches (SLE4442/4432: 32; SLE4428/4418:
                            the whole card); 0 without protection */
};

/* Facts of a card by name; needs no reader. */
KTIC_API int ktic_card_get_info(const char *card, struct ktic_card_info *info);
/* The name of the index-th card (0 upwards) in buf, for listing them:
 * KT_ERR_ARGUMENT past the last one. */
KTIC_API int ktic_card_name(size_t index, char *buf, size_t size);

/* Reads len units (bytes; words for the AT93C46A, 2 bytes each) at address
 * addr of area (0 for a card of one linear space; the zone of an AT88SC102,
 * the area of an AT88SC1604, the page of an AT45D041). size: the bytes buf
 * holds, at least len * unit. */
KTIC_API int ktic_card_read(ktic_reader *reader, const char *card, int area, unsigned addr, size_t len,
                            unsigned char *buf, size_t size);
/* Writes the len bytes of data at address addr of area. len counts bytes even
 * on the word-organised AT93C46A (whole words only: an odd len there is
 * KT_ERR_ARGUMENT), so nothing beyond data is ever read. */
KTIC_API int ktic_card_write(ktic_reader *reader, const char *card, int area, unsigned addr,
                             const unsigned char *data, size_t len);
/* Writes into a security-code area (the AT88SC cards' command for it). */
KTIC_API int ktic_card_write_sc(ktic_reader *reader, const char *card, int area, unsigned addr,
                                const unsigned char *data, size_t len);
/* Erases len bytes at addr of area; for the three-wire EEPROMs len must be 0
 * and the whole chip is erased. */
KTIC_API int ktic_card_erase(ktic_reader *reader, const char *card, int area, unsigned addr, size_t len);
/* The three-wire EEPROMs' write-all. */
KTIC_API int ktic_card_write_all(ktic_reader *reader, const char *card);

/* Which code a code operation means. zone: the zone whose code it is (the
 * AT88SC102's erase codes: 1 or 2; the AT88SC1604's codes: 0..4), else 0. */
#define KTIC_CODE_SECURITY 0
#define KTIC_CODE_ERASE 1
KTIC_API int ktic_card_present_code(ktic_reader *reader, const char *card, int which, int zone,
                                    const unsigned char *code, size_t len);
KTIC_API int ktic_card_change_code(ktic_reader *reader, const char *card, int which, int zone,
                                   const unsigned char *code, size_t len);
/* Reads the code back into buf (size >= the code's length); *len its length.
 * A zone without such a code gives KT_ERR_ADDRESS. */
KTIC_API int ktic_card_read_code(ktic_reader *reader, const char *card, int which, int zone, unsigned char *buf,
                                 size_t size, size_t *len);
/* The tries left on the code's error counter. */
KTIC_API int ktic_card_error_counter(ktic_reader *reader, const char *card, int which, int zone, int *count);

/* SLE4442/4432: the protection bits (4 bytes, most significant bit first)
 * into buf; size >= 4. */
KTIC_API int ktic_card_read_protection(ktic_reader *reader, const char *card, unsigned char *buf, size_t size);
/* Protects len bytes at addr, data being what they hold (SLE4442/4432,
 * SLE4428/4418). */
KTIC_API int ktic_card_protect(ktic_reader *reader, const char *card, unsigned addr, const unsigned char *data,
                               size_t len);
/* SLE4428/4418: len addresses as pairs (data, then protection byte): size
 * >= 2 * len. */
KTIC_API int ktic_card_read_with_protection(ktic_reader *reader, const char *card, unsigned addr, size_t len,
                                            unsigned char *buf, size_t size);
/* SLE4428/4418: writes len bytes and sets their protection bits. */
KTIC_API int ktic_card_write_with_protection(ktic_reader *reader, const char *card, unsigned addr,
                                             const unsigned char *data, size_t len);
/* Clears a zone's protection flag (which 0) or read flag (which 1). */
#define KTIC_FLAG_PROTECT 0
#define KTIC_FLAG_READ 1
KTIC_API int ktic_card_clear_flag(ktic_reader *reader, const char *card, int zone, int which);
/* Simulates the blown fuse (on != 0) or cancels the simulation. */
KTIC_API int ktic_card_fuse(ktic_reader *reader, const char *card, int on);
KTIC_API int ktic_card_personalise(ktic_reader *reader, const char *card);
/* The SLE4406 single-address command at addr. */
KTIC_API int ktic_card_single(ktic_reader *reader, const char *card, unsigned addr);
/* AT45D041: its status register. */
KTIC_API int ktic_card_flash_status(ktic_reader *reader, const char *card, unsigned char *status);
/* The card's type test: 0 when the card in the slot behaves as that chip,
 * KT_ERR_BCC when it does not. */
KTIC_API int ktic_card_check(ktic_reader *reader, const char *card);
/* Detects the card in the slot and writes its short name to buf ("" when
 * no memory card answers; size >= 8 always suffices). */
KTIC_API int ktic_card_detect(ktic_reader *reader, char *buf, size_t size);

/* What ktic_identify found in the card slot. */
#define KTIC_FOUND_NOTHING 0 /* no CPU card, and no memory card that reads can tell */
#define KTIC_FOUND_CPU 1     /* a CPU card: it was reset, atr holds its answer */
#define KTIC_FOUND_MEMORY 2  /* a memory card: card holds its short name */
/* Why a memory card was not told (ktic_identity.unsure). */
#define KTIC_UNSURE_I2C_SIZE 1u /* an I2C chip answered, but reads cannot tell its size (a blank
                                   AT24C01A, AT24C02, AT24C32 or AT24C64) */
struct ktic_identity {
  uint32_t size;                 /* set by the caller: sizeof(struct ktic_identity) */
  int32_t found;                 /* KTIC_FOUND_ */
  char card[16];                 /* KTIC_FOUND_MEMORY: the short name ("4442"), else "" */
  uint32_t atr_len;              /* KTIC_FOUND_CPU: the answer to reset's length, else 0 */
  unsigned char atr[KT_ATR_MAX]; /* as many bytes as the reader sent */
  uint32_t unsure;               /* KTIC_FOUND_NOTHING: KTIC_UNSURE_ bits, else 0 */
};
/* Tells what is in the card slot by resets and reads alone, writing nothing
 * to any card (unlike ktic_card_detect, whose type tests write and restore
 * a byte): first a reset of the CPU card (a reader that refuses it is taken
 * at its word, a reset lost on the line is tried again as cpu_reset does),
 * then the identification bytes of the security memories, the answers of
 * the I2C chips and how their contents repeat, and the AT45D041's status.
 * The AT93C cards, the SLE4418 and the AT88SC101 are never told this way.
 * A CPU card found is left reset, its block protocol started afresh (as
 * ktic_reset leaves it); a memory card as the reads left it. Fails only
 * when the reader stops answering. */
KTIC_API int ktic_identify(ktic_reader *reader, struct ktic_identity *out);

/* ---- Microprocessor cards and SAMs ---------------------------------------- */
#define KTIC_SLOT_CARD 0
#define KTIC_SLOT_SAM 1
/* Resets the card or SAM; its answer to reset into atr (size bytes; at most
 * KT_ATR_MAX ever come), *atr_len its length. An answer longer than size
 * gives KT_ERR_BUFFER and nothing written. */
KTIC_API int ktic_reset(ktic_reader *reader, int slot, unsigned char *atr, size_t size, size_t *atr_len);
/* The length of the answer to reset in the first n bytes of atr, by its own
 * structure (T0 and each TDi say which bytes follow, a check byte ends it
 * when a protocol other than T=0 is announced); at most n. A reader may
 * send bytes behind it. Needs no reader. */
KTIC_API size_t ktic_atr_length(const unsigned char *atr, size_t n);
/* One APDU to the card or SAM over T=1 (as cpu_transmit/sam_transmit):
 * response receives data then SW1 SW2, *response_len their count. A reply
 * longer than size gives KT_ERR_BUFFER (*response_len then 0). SW1 0x61 is
 * followed by GET RESPONSE and 0x6C by the command again with Le = SW2,
 * their data joined: the reply is the card's last answer.
 *
 * Every reset (ktic_reset, ktic_identify, and the classic cpu_reset,
 * sam_reset, card_reset) starts the block protocol of its card afresh: both
 * sides' sequence numbers at 0, the IFSC and the block waiting time from
 * the new answer to reset. A reader that has not reset the card since it
 * was opened resynchronises before its first APDU and takes the IFSC as 32;
 * a card that refuses blocks of that size is reset once to read its IFSC,
 * and the APDU sent again. An S(WTX request) multiplies the wait for the
 * card's next block by its factor (at most 60 s in all). */
KTIC_API int ktic_transmit(ktic_reader *reader, int slot, const unsigned char *apdu, size_t len,
                           unsigned char *response, size_t size, size_t *response_len);
/* The same APDU exchange without any follow-up: the card's answer exactly
 * as it sent it, 61xx and 6Cxx included, for the application to decide
 * (what a PC/SC application expects of a T=1 card). */
KTIC_API int ktic_transmit_plain(ktic_reader *reader, int slot, const unsigned char *apdu, size_t len,
                                 unsigned char *response, size_t size, size_t *response_len);

#ifdef __cplusplus
}
#endif

#endif /* KTIC_READER_H */
