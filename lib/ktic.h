/*
 * ktic.h - access library for the contact IC-card reader/writer.
 *
 * One plain C function per operation and card type. Every operation returns
 * 0 (or a documented count) on success and a negative code on failure; see
 * ktic_strerror() for the table of codes. A non-zero reader status byte s is
 * returned as -s.
 *
 * Three builds share this header:
 *   KTIC_FLAVOUR 0  Linux   (shared libktic.so; reader on a tty or a terminal's aux port)
 *   KTIC_FLAVOUR 1  SCO     (SCO-style Unix; same ports, the SCO behaviour)
 *   KTIC_FLAVOUR 2  Windows (COM and parallel ports; 16-bit integer interface)
 * A program includes this header with the KTIC_FLAVOUR of the build it links
 * (CMake passes it on with the target); without it, _WIN32 selects Windows and
 * anything else Linux.
 *
 * Handles and threads. Each open port is its own handle (Unix: the
 * descriptor; Windows: the COM port's handle, or 6666/8888 for the parallel
 * port) with its own configuration and line state. A handle that is not
 * open (never opened, or closed by ic_exit) is refused with KT_ERR_PORT and
 * nothing is sent or closed; checks of the other arguments come first.
 * Any thread may call any operation on any handle: the calls on one handle
 * run one after another, each whole (all the exchanges of one call), and
 * calls on different handles run side by side. A call that is still waiting
 * for a handle when another thread closes it returns KT_ERR_PORT.
 * Process-wide, shared by every handle and thread:
 *   - the trace hook (ktic_set_trace): may be set from any thread; calls
 *     already under way may still report to the hook it replaced;
 *   - the identification-code lists (set_idcode): may be replaced from any
 *     thread; a type test sees the lists before or after the change;
 *   - Reader_Type: set by whichever thread first reads a version string;
 *   - the SCO build's diagnostic lines on standard output: lines of calls
 *     on different handles may come in any order;
 *   - the SCO build's terminal auxiliary port: one terminal, so one handle.
 */
#ifndef KTIC_H
#define KTIC_H

#include <stdint.h>

#define KTIC_FLAVOUR_LINUX 0
#define KTIC_FLAVOUR_SCO 1
#define KTIC_FLAVOUR_WINDOWS 2

#ifndef KTIC_FLAVOUR
#if defined(_WIN32)
#define KTIC_FLAVOUR KTIC_FLAVOUR_WINDOWS
#else
#define KTIC_FLAVOUR KTIC_FLAVOUR_LINUX
#endif
#endif

#if defined(KTIC_BUILDING_SHARED) && defined(__GNUC__)
#define KTIC_API __attribute__((visibility("default")))
#else
#define KTIC_API
#endif

/* Integer arguments and results: 16-bit in the Windows build, int elsewhere.
 * Line speeds and counter values are 32-bit in every build, the handle too. */
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
typedef int16_t kt_int;
#else
typedef int kt_int;
#endif
typedef int32_t kt_long;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---------------------------------------------------- */
#define KT_OK 0
#define KT_ERR_CONFIG (-1)        /* configuration file cannot be opened, or has no end */
#define KT_ERR_DEVICE (-16)       /* device of the P line cannot be opened (Linux ic_init) */
#define KT_ERR_LEAD (-128)        /* reply does not begin with 0x55 (Unix); a byte read failed */
#define KT_ERR_SEND (-129)        /* a byte cannot be sent; or read-back differs after a write */
#define KT_ERR_SHORT (-130)       /* reply carried fewer data bytes than the request needs */
#define KT_ERR_PASSWORD (-131)    /* reader status 0x83: device password not presented */
#define KT_ERR_TIMEOUT (-132)     /* no byte within the wait */
#define KT_ERR_BCC (-133)         /* reply check byte wrong (Unix); chk_ type test failed */
#define KT_ERR_NEGATIVE (-135)    /* counter would go below zero */
#define KT_ERR_PORT (-136)        /* port cannot be opened or set up; reader did not answer */
#define KT_ERR_BCC_CHECK (-138)   /* ck_bcc failed; wrong reply check byte (Windows) */
#define KT_ERR_NO_SPEED (-141)    /* chk_baud found no answering speed */
#define KT_ERR_LEAD_WIN (-142)    /* reply does not begin with 0x55 (Windows) */
#define KT_ERR_LENGTH (-143)      /* length or count out of range */
#define KT_ERR_ADDRESS (-144)     /* address out of range */
#define KT_ERR_BUSY (-149)        /* port in use by another handle or program */
#define KT_ERR_T1 (-152)          /* the card broke the T=1 block protocol; the exchange was given up */
/* Any call, in every build: the call could not finish. No exception ever
 * leaves the library; what the call had sent stays sent, and what it had
 * copied out may be partial. */
#define KT_ERR_MEMORY (-178)      /* the library ran out of memory */
#define KT_ERR_INTERNAL (-179)    /* an unexpected failure inside the library */

/* A short English text for any result code (also for -s of a reader status).
 * Never NULL; the text is static. */
KTIC_API const char *ktic_strerror(int code);

/* ---- Frame trace (for tools) -------------------------------------------- */
/* fn is called with every request frame as it is sent (direction 0) and with
 * every response as far as it came, whole or broken (direction 1). NULL turns
 * tracing off. Process-wide, for every handle: fn may be called from any
 * thread that makes calls, and from several at once. */
typedef void (*ktic_trace_fn)(int direction, const unsigned char *bytes, int len, void *ctx);
KTIC_API void ktic_set_trace(ktic_trace_fn fn, void *ctx);

/* ---- Frames and exchange ---------------------------------------------- */
#define KT_RECV_BUF 260 /* receive buffers hold at least this many bytes */

KTIC_API kt_int cr_bcc(kt_int len, const unsigned char *data);
KTIC_API kt_int ck_bcc(kt_int len, const unsigned char *data);
KTIC_API kt_int sendchar(int icdev, unsigned char c);
KTIC_API kt_int send_com(int icdev, kt_int len, const unsigned char *data);
KTIC_API kt_int receive_data(int icdev, unsigned char *c);
KTIC_API kt_int receive_data_2k(int icdev, unsigned char *c);
KTIC_API kt_int receive_data_8k(int icdev, unsigned char *c);
KTIC_API kt_int receive_com(int icdev, unsigned char *buf /* KT_RECV_BUF */);
KTIC_API kt_int receive_com0(int icdev, unsigned char *buf /* KT_RECV_BUF */);
/* Pauses for usec microseconds (it sleeps; it does not spin). Returns 10. */
KTIC_API kt_int ic_delay(long usec);

/* ---- Opening the link ------------------------------------------------- */
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
KTIC_API int ic_init(kt_int port, kt_long baud);
KTIC_API int ic_init0(kt_int port, kt_long baud);
KTIC_API kt_long chk_baud(kt_int port);
#else
/* path: the link configuration file (P line = serial device; else the
 * auxiliary port of the terminal of standard output). Returns the handle.
 * A serial device is the handle's alone while it is open: a device already
 * open through another handle or by another program gives KT_ERR_BUSY. */
KTIC_API int ic_init(const char *path, kt_long baud);
KTIC_API int ic_init0(const char *path, kt_long baud);
KTIC_API int auto_init(const char *path, kt_long baud);
KTIC_API kt_long chk_baud(const char *path);
KTIC_API int getpar(const char *path);
KTIC_API int get_s(const char *line, char *target /* 60 bytes */);
KTIC_API int lib_ver(char *buf /* 20 bytes */);
/* An addition to the interface the other calls follow: opens the serial
 * device at exactly this path (any length, blanks included) at the given
 * speed, without a configuration file, as a P line would but without asking
 * the reader anything. Returns the handle, KT_ERR_BUSY when another handle or
 * program has the device, or KT_ERR_PORT when it cannot be opened or set up. */
KTIC_API int ic_init_dev(const char *device, kt_long baud);
/* 1 once a version string beginning with "RDVLT" has been read. */
KTIC_API extern unsigned char Reader_Type;
#endif
#if KTIC_FLAVOUR == KTIC_FLAVOUR_SCO
KTIC_API int ic_init_old(const char *path, kt_long baud);
#endif
KTIC_API kt_int ic_exit(int icdev);

/* ---- Identification and line speed ----------------------------------- */
KTIC_API kt_int srd_ver(int icdev, kt_int len /* 10 or 18 */, unsigned char *buf);
KTIC_API kt_int get_status0(int icdev, kt_int *state);
KTIC_API kt_int set_baud(int icdev, kt_long baud);

/* ---- Reader services --------------------------------------------------- */
KTIC_API kt_int get_status(int icdev, kt_int *state);
KTIC_API kt_int turn_on(int icdev);
KTIC_API kt_int turn_off(int icdev);
KTIC_API kt_int auto_pull(int icdev);
KTIC_API kt_int dv_beep(int icdev, kt_int time);
KTIC_API kt_int srd_snr(int icdev, kt_int len /* 16 */, unsigned char *buf);
KTIC_API kt_int srd_eeprom(int icdev, kt_int offset, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_eeprom(int icdev, kt_int offset, kt_int len, const unsigned char *buf);

/* ---- Device password and counter --------------------------------------- */
KTIC_API kt_int srd_dvsc(int icdev, kt_int len /* 3 */, unsigned char *buf);
KTIC_API kt_int swr_dvsc(int icdev, kt_int len /* 3 */, const unsigned char *buf);
KTIC_API kt_int cmp_dvsc(int icdev, kt_int len /* 3 */, const unsigned char *buf);
KTIC_API kt_int setsc_md(int icdev, kt_int mode /* 0 = password in effect */);
KTIC_API kt_int val_read(int icdev, kt_long *value);
KTIC_API kt_int swr_value(int icdev, kt_long value);
KTIC_API kt_int val_set(int icdev, kt_long value);
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
KTIC_API kt_int val_inc(int icdev, kt_long amount);
KTIC_API kt_int val_dec(int icdev, kt_long amount);
#endif

/* ---- DES (host-side, ECB, zero padding of the last block) -------------- */
KTIC_API kt_int ic_encrypt(const unsigned char *key, const unsigned char *data, kt_int len,
                           unsigned char *out);
KTIC_API kt_int ic_decrypt(const unsigned char *key, const unsigned char *data, kt_int len,
                           unsigned char *out);
KTIC_API kt_int DES_Encrypt(const unsigned char *key, kt_int key_len, const unsigned char *data,
                            kt_int len, unsigned char *out);
KTIC_API kt_int DES_Decrypt(const unsigned char *key, kt_int key_len, const unsigned char *data,
                            kt_int len, unsigned char *out);
KTIC_API void Gen_Childkey1(const unsigned char *key, unsigned char *subkeys /* 768 */);
KTIC_API void Gen_Childkey2(const unsigned char *key, unsigned char *subkeys /* 96 */);
KTIC_API kt_int Char_Bit(const unsigned char *bytes, kt_int count, unsigned char *bits);
KTIC_API kt_int Bit_Char(const unsigned char *bits, kt_int count, unsigned char *bytes);

/* ---- Microprocessor cards and the SAM ----------------------------------- */
/* The card in the slot (target byte 0x20) and the SAM (0x21). The data go to
 * the card as they stand; only len is checked: it must lie in 0..250 (the
 * frame's length byte holds len + 5), else -143 and nothing is sent.
 *
 * Attempts: cpu_reset tries up to 4 times, cpu_comres, sam_comres and the
 * T=1 exchanges up to 3 times; a failed send, a failed receive and a
 * non-zero reader status each count as one failure, and the last failure's
 * code is returned. The other operations try once.
 *
 * T=1 exchanges (cpu_protocol, sam_protocol, card_protocol): block is one
 * whole T=1 block of len bytes, NAD PCB LEN INF LRC, INF holding the APDU.
 * While the card answers SW1 = 0x61, the INF bytes before SW1 SW2 are kept
 * and GET RESPONSE (00 C0 00 00 SW2) is sent; SW1 = 0x6C sends the command
 * again with Le = SW2. reply then receives one merged block: NAD, PCB, LEN
 * (the count of all INF bytes), the INF bytes of every block (SW1 SW2 of the
 * last one only), the LRC of the last block as the card sent it, then the
 * response frame's check byte and two 0xFF bytes. A card block whose LRC
 * is wrong ends the exchange with KT_ERR_T1 (the caller may ask for it
 * again with an R-block of its own).
 * Bounds: at most KT_T1_MAX_FOLLOWUPS follow-up blocks (61xx and 6Cxx
 * together) and at most 255 merged INF bytes, so reply never receives more
 * than KT_T1_REPLY_MAX bytes. A card that would go past either ends the
 * exchange with -143; a reply too short to hold the SW1 SW2 its block
 * announces ends it with -130. The caller's own block goes out with its PCB
 * as it stands; the follow-up blocks carry the send-sequence bit alternating
 * from the last information block sent since the card's reset. After a failure reply holds, from offset 3 on,
 * the INF bytes gathered before it (its first three bytes are not set). */
#define KT_ATR_MAX 255
#define KT_APDU_REPLY_MAX 255
#define KT_T1_MAX_FOLLOWUPS 32
#define KT_T1_REPLY_MAX 262

/* Resets the card; atr receives its answer to reset (at most KT_ATR_MAX
 * bytes, as many as the reader sent; the count is not reported). */
KTIC_API kt_int cpu_reset(int icdev, unsigned char *atr);
/* reply: KT_T1_REPLY_MAX bytes. */
KTIC_API kt_int cpu_protocol(int icdev, kt_int len, const unsigned char *block, unsigned char *reply);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
/* target 0: the card, any other value: the SAM. count receives the number of
 * bytes written to atr (0 on failure) or to reply (left alone on failure). */
KTIC_API kt_int card_reset(int icdev, kt_int target, kt_int *count, unsigned char *atr);
KTIC_API kt_int card_protocol(int icdev, kt_int target, kt_int len, const unsigned char *block, kt_int *count,
                              unsigned char *reply);
#else
/* count is 0 on entry and the ATR's length on success. */
KTIC_API kt_int sam_reset(int icdev, kt_int *count, unsigned char *atr);
/* The command bytes as they stand; reply receives the reader's data (at most
 * KT_APDU_REPLY_MAX bytes). The SAM's frame carries the check byte of its
 * header alone, which a reader takes only when the command bytes XOR to 0. */
KTIC_API kt_int cpu_comres(int icdev, kt_int len, const unsigned char *command, unsigned char *reply);
KTIC_API kt_int sam_comres(int icdev, kt_int len, const unsigned char *command, unsigned char *reply);
KTIC_API kt_int sam_protocol(int icdev, kt_int len, const unsigned char *block, unsigned char *reply);
/* target: low byte 0 the card, else the SAM; value goes to the reader as it
 * stands (its meaning is the reader's). */
KTIC_API kt_int set_card_baud(int icdev, kt_int target, unsigned char value);
/* Selects the SAM the following SAM operations reach. */
KTIC_API kt_int sam_select(int icdev, unsigned char value);
KTIC_API kt_int sam_power_on(int icdev);
KTIC_API kt_int sam_power_down(int icdev);
#endif

/* One APDU to the card (cpu_transmit) or the SAM (sam_transmit), in every
 * build; the library speaks ISO/IEC 7816-3 T=1 itself. apdu: apdu_len bytes
 * (4 to KT_APDU_MAX); response receives the whole reply, data then SW1 SW2,
 * and *response_len its length. SW1 0x61 is followed by GET RESPONSE and
 * 0x6C by the command again with Le = SW2 (at most KT_T1_MAX_FOLLOWUPS
 * times), their data joined. Nothing is ever written past response_max: a
 * longer reply gives -143 (*response_len then 0).
 *
 * The block protocol keeps its state per handle for the card and for the
 * SAM: the send-sequence numbers of both sides (0 after a reset), the card's
 * IFSC from its answer to reset (32 when not given), the IFSD announced
 * once with S(IFS request) after a reset, the block waiting time. Long APDUs
 * and replies are chained; a garbled or lost block is asked for again (at
 * most twice), then the sides resynchronise with S(RESYNCH) and the APDU
 * fails with KT_ERR_T1; S(WTX) requests are answered and the wait for the
 * card's next block multiplied by their factor (at most 60 s; at most
 * KT_T1_MAX_WTX in one exchange, then KT_ERR_TIMEOUT). Every reset of the
 * card or SAM (cpu_reset, sam_reset, card_reset) starts this state afresh
 * from the new answer to reset. A handle that has not reset the card since
 * it was opened resynchronises before its first APDU and, not having seen
 * the ATR, takes the IFSC as 32; a card that refuses blocks of that size
 * each time is reset once to read its IFSC, and the APDU sent again (the
 * card took none of it). cpu_protocol and the others keep the caller's
 * blocks as they stand and bring the sequence numbers up to date after
 * them. */
#define KT_APDU_MAX 261
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
#define KT_TRANSMIT_REPLY_MAX 32767 /* the most a 16-bit count holds */
#else
#define KT_TRANSMIT_REPLY_MAX 65538 /* 65536 data bytes and SW1 SW2: the longest reply */
#endif
#define KT_T1_MAX_WTX 16
KTIC_API kt_int cpu_transmit(int icdev, const unsigned char *apdu, kt_int apdu_len, unsigned char *response,
                             kt_int response_max, kt_int *response_len);
KTIC_API kt_int sam_transmit(int icdev, const unsigned char *apdu, kt_int apdu_len, unsigned char *response,
                             kt_int response_max, kt_int *response_len);

/* ---- Card-type detection ------------------------------------------------ */
/* Runs the memory cards' type tests in a fixed order, switching the card off
 * between them, and returns the code of the first kind that answers, or 0
 * when none does (nor for a microprocessor card). Never negative. Codes:
 * 1 AT24C01A, 2 AT24C02, 3 AT24C04, 4 AT24C08, 5 AT24C16, 6 AT24C32
 * (not Windows), 7 AT24C64, 10 AT45D041, 20 SLE4432 (Windows), 21 SLE4442,
 * 30 SLE4418 (Windows), 31 SLE4428, 40 SLE4404, 41 SLE4406, 51 AT88SC102,
 * 52 AT88SC1604, 53 AT88SC1604B, 60 AT93C46A, 61 AT93C46, 62 AT93C57 (not
 * Windows). The Windows build reads the first bytes of an I2C card before
 * its tests and writes them back to the card it names. A card that is
 * found is left as its test left it; otherwise it is switched off. */
KTIC_API kt_int chk_card(int icdev);

/* ---- Serial EEPROM and flash cards ------------------------------------- */
/* Reads and writes take a start address and a length: bytes, except for the
 * AT93C46A, which counts 16-bit words (its buffers hold 2 bytes per word, in
 * the order they travel). Type tests (chk_) and size probes (chk_up) return
 * 0 when the card behaves as that type, -133 otherwise; they write a probe
 * byte and put it back. */

/* I2C EEPROM cards: AT24C01A (128 bytes) to AT24C64 (8192 bytes). */
KTIC_API kt_int srd_24c01a(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c01a(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c01a(int icdev);
KTIC_API kt_int srd_24c02(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c02(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c02(int icdev);
KTIC_API kt_int srd_24c04(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c04(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c04(int icdev);
KTIC_API kt_int srd_24c08(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c08(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c08(int icdev);
KTIC_API kt_int srd_24c16(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c16(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c16(int icdev);
KTIC_API kt_int srd_24c32(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c32(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c32(int icdev);
KTIC_API kt_int srd_24c64(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_24c64(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_24c64(int icdev);
/* Size probes: 0 when the card is at least as large as that chip. */
KTIC_API kt_int chk_up02(int icdev);
KTIC_API kt_int chk_up04(int icdev);
KTIC_API kt_int chk_up08(int icdev);
KTIC_API kt_int chk_up16(int icdev);
KTIC_API kt_int chk_up32(int icdev);

/* Three-wire EEPROM cards: AT93C46A (64 words), AT93C46 (128 bytes),
 * AT93C57 (256 bytes), AT93C66 (512 bytes). eral_ erases the whole chip,
 * wral_ runs its write-all. */
KTIC_API kt_int srd_93c46a(int icdev, kt_int addr, kt_int len, unsigned char *buf /* 2 * len */);
KTIC_API kt_int swr_93c46a(int icdev, kt_int addr, kt_int len, const unsigned char *data /* 2 * len */);
KTIC_API kt_int eral_93c46a(int icdev);
KTIC_API kt_int wral_93c46a(int icdev);
KTIC_API kt_int chk_93c46a(int icdev);
KTIC_API kt_int srd_93c46(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_93c46(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int eral_93c46(int icdev);
KTIC_API kt_int wral_93c46(int icdev);
KTIC_API kt_int chk_93c46(int icdev);
KTIC_API kt_int srd_93c57(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_93c57(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int eral_93c57(int icdev);
KTIC_API kt_int wral_93c57(int icdev);
KTIC_API kt_int chk_93c57(int icdev);
KTIC_API kt_int srd_93c66(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_93c66(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int eral_93c66(int icdev);
KTIC_API kt_int wral_93c66(int icdev);
KTIC_API kt_int chk_93c66(int icdev);
/* 0 when the card is a byte-organised chip of at least 256 bytes. */
KTIC_API kt_int chk_up57(int icdev);

/* AT45D041 flash card: 2048 pages of 264 bytes. Transfers start at (page,
 * offset) and run on across page ends; they first check that a card answers
 * (else -128 for a read, -129 for a write). */
KTIC_API kt_int srd_45d041(int icdev, kt_int page, kt_int offset, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_45d041(int icdev, kt_int page, kt_int offset, kt_int len, const unsigned char *data);
KTIC_API kt_int rdstrg_45d041(int icdev, unsigned char *status /* 1 byte */);
KTIC_API kt_int chk_45d041(int icdev);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
/* The same transfers without the presence check, a page at a time (as much
 * of it as one frame carries), each exchange tried up to four times. */
KTIC_API kt_int write_45(int icdev, kt_int page, kt_int offset, kt_int len, const unsigned char *data);
KTIC_API kt_int read_45(int icdev, kt_int page, kt_int offset, kt_int len, unsigned char *buf);
#endif

/* ---- Security memory cards -------------------------------------------- */
/* Addresses and lengths count bytes from 0. Reads and writes longer than 144
 * bytes go piece by piece; when a piece fails, the pieces before it stay done
 * (written bytes stay written, read bytes stay in the buffer). Out-counts
 * (the error and erase counters) are left alone when the call fails.
 * The chk_ type tests return 0 for their card and -133 for another. */

/* SLE4442 and SLE4432: 256 bytes, protection bits over addresses 0..31. */
KTIC_API kt_int srd_4442(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_4442(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int prd_4442(int icdev, kt_int len /* 4 */, unsigned char *buf);
/* Protects addr..addr+len-1 (data: what those bytes hold), then reads back
 * the protection bits and the bytes: -129 when the card did not take it. */
KTIC_API kt_int pwr_4442(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int csc_4442(int icdev, kt_int len /* 3 */, const unsigned char *code);
KTIC_API kt_int wsc_4442(int icdev, kt_int len /* 3 */, const unsigned char *code);
KTIC_API kt_int rsc_4442(int icdev, kt_int len /* 3 */, unsigned char *buf);
KTIC_API kt_int rsct_4442(int icdev, kt_int *count);
KTIC_API kt_int chk_4442(int icdev);
KTIC_API kt_int srd_4432(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_4432(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int prd_4432(int icdev, kt_int len /* 4 */, unsigned char *buf);
KTIC_API kt_int pwr_4432(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int chk_4432(int icdev);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
/* Registers extra identification codes that the chk_ tests accept for card
 * kind 0..8 (0 AT88SC102, 1 AT88SC1604, 2 AT88SC1604B, 3 SLE4404, 4 SLE4406,
 * 5 SLE4418, 6 SLE4428, 7 SLE4432, 8 SLE4442), replacing its earlier list:
 * count entries (at most 20) of 2 bytes (4 for SLE4428) in len bytes (at
 * most 100). -144 for a kind outside 0..8, -143 for a negative count or len. */
KTIC_API kt_int set_idcode(kt_int kind, kt_int count, kt_int len, const unsigned char *codes);
#endif

/* SLE4428 and SLE4418: 1024 bytes, a protection bit per byte. The SLE4428
 * keeps its code at 1022..1023; its writes reach 0..1020. rdwpb_ gives two
 * bytes per address (data, then protection): buf holds 2 * len bytes. */
KTIC_API kt_int srd_4428(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_4428(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int wrwpb_4428(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int pwr_4428(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int rdwpb_4428(int icdev, kt_int addr, kt_int len, unsigned char *buf /* 2 * len */);
KTIC_API kt_int csc_4428(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int wsc_4428(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int rsc_4428(int icdev, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int rsct_4428(int icdev, kt_int *count);
KTIC_API kt_int chk_4428(int icdev);
KTIC_API kt_int srd_4418(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_4418(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int wrwpb_4418(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int pwr_4418(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int rdwpb_4418(int icdev, kt_int addr, kt_int len, unsigned char *buf /* 2 * len */);
/* No card access: 0 on the Unix builds, -133 on the Windows build. */
KTIC_API kt_int chk_4418(int icdev);

/* SLE4404: 52 bytes. flag != 0 simulates the blown fuse, 0 cancels it. */
KTIC_API kt_int srd_4404(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_4404(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int ser_4404(int icdev, kt_int addr, kt_int len);
KTIC_API kt_int csc_4404(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int cesc_4404(int icdev, kt_int len /* 4 */, const unsigned char *code);
KTIC_API kt_int rsc_4404(int icdev, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wsc_4404(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int resc_4404(int icdev, kt_int len /* 4 */, unsigned char *buf);
KTIC_API kt_int wesc_4404(int icdev, kt_int len /* 4 */, const unsigned char *code);
KTIC_API kt_int rsct_4404(int icdev, kt_int *count);
KTIC_API kt_int resct_4404(int icdev, kt_int *count);
KTIC_API kt_int clrpr_4404(int icdev);
KTIC_API kt_int clrrd_4404(int icdev);
KTIC_API kt_int fakefus_4404(int icdev, kt_int flag);
KTIC_API kt_int psnl_4404(int icdev);
KTIC_API kt_int chk_4404(int icdev);

/* SLE4406: 13 bytes. */
KTIC_API kt_int srd_4406(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_4406(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int eswc_4406(int icdev, kt_int addr);
/* Presents the code, then reads it back: -129 when it reads otherwise. */
KTIC_API kt_int csc_4406(int icdev, kt_int len /* 3 */, const unsigned char *code);
KTIC_API kt_int wsc_4406(int icdev, kt_int len /* 3 */, const unsigned char *code);
KTIC_API kt_int rsc_4406(int icdev, kt_int len /* 3 */, unsigned char *buf);
KTIC_API kt_int rsct_4406(int icdev, kt_int *count);
KTIC_API kt_int psnl_4406(int icdev);
KTIC_API kt_int chk_4406(int icdev);

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
/* AT88SC101: 172 bytes (not in the Windows build). */
KTIC_API kt_int srd_101(int icdev, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_101(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int swrSC_101(int icdev, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int ser_101(int icdev, kt_int addr, kt_int len);
KTIC_API kt_int csc_101(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int cesc_101(int icdev, kt_int len /* 4 */, const unsigned char *code);
KTIC_API kt_int rsc_101(int icdev, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wsc_101(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int resc_101(int icdev, kt_int len /* 4 */, unsigned char *buf);
KTIC_API kt_int wesc_101(int icdev, kt_int len /* 4 */, const unsigned char *code);
KTIC_API kt_int rsct_101(int icdev, kt_int *count);
KTIC_API kt_int resct_101(int icdev, kt_int *count);
KTIC_API kt_int clrpr_101(int icdev);
KTIC_API kt_int clrrd_101(int icdev);
KTIC_API kt_int fakefus_101(int icdev, kt_int flag);
KTIC_API kt_int psnl_101(int icdev);
KTIC_API kt_int chk_101(int icdev);
#endif

/* AT88SC102: 178 bytes in zones 0 (0..21), 1 (22..91) and 2 (92..177);
 * addresses count from the zone's start. */
KTIC_API kt_int srd_102(int icdev, kt_int zone, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_102(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int swrSC_102(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int ser_102(int icdev, kt_int zone, kt_int addr, kt_int len);
KTIC_API kt_int csc_102(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int cesc_102(int icdev, kt_int zone, kt_int len /* zone 1: 6, zone 2: 4 */, const unsigned char *code);
KTIC_API kt_int rsc_102(int icdev, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wsc_102(int icdev, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int resc_102(int icdev, kt_int zone, kt_int len, unsigned char *buf);
KTIC_API kt_int wesc_102(int icdev, kt_int zone, kt_int len, const unsigned char *code);
KTIC_API kt_int rsct_102(int icdev, kt_int *count);
KTIC_API kt_int resct_102(int icdev, kt_int zone /* 2 */, kt_int *count);
KTIC_API kt_int clrpr_102(int icdev, kt_int zone);
KTIC_API kt_int clrrd_102(int icdev, kt_int zone);
KTIC_API kt_int fakefus_102(int icdev, kt_int flag);
KTIC_API kt_int psnl_102(int icdev);
KTIC_API kt_int chk_102(int icdev);

/* AT88SC1604 and AT88SC1604B: areas 0..4 of one linear space; addresses
 * count from the area's start. Codes: zone 0 is the card's own code. */
KTIC_API kt_int srd_1604(int icdev, kt_int zone, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_1604(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int swrSC_1604(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int ser_1604(int icdev, kt_int zone, kt_int addr, kt_int len);
KTIC_API kt_int csc_1604(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int cesc_1604(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int rsc_1604(int icdev, kt_int zone, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wsc_1604(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int resc_1604(int icdev, kt_int zone, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wesc_1604(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int rsct_1604(int icdev, kt_int zone /* 0..1 */, kt_int *count);
KTIC_API kt_int resct_1604(int icdev, kt_int zone, kt_int *count);
KTIC_API kt_int clrpr_1604(int icdev, kt_int zone);
KTIC_API kt_int clrrd_1604(int icdev, kt_int zone);
KTIC_API kt_int fakefus_1604(int icdev, kt_int flag);
KTIC_API kt_int psnl_1604(int icdev);
KTIC_API kt_int chk_1604(int icdev);
KTIC_API kt_int srd_1604b(int icdev, kt_int zone, kt_int addr, kt_int len, unsigned char *buf);
KTIC_API kt_int swr_1604b(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int swrSC_1604b(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data);
KTIC_API kt_int ser_1604b(int icdev, kt_int zone, kt_int addr, kt_int len);
KTIC_API kt_int csc_1604b(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int cesc_1604b(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int rsc_1604b(int icdev, kt_int zone, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wsc_1604b(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int resc_1604b(int icdev, kt_int zone, kt_int len /* 2 */, unsigned char *buf);
KTIC_API kt_int wesc_1604b(int icdev, kt_int zone, kt_int len /* 2 */, const unsigned char *code);
KTIC_API kt_int rsct_1604b(int icdev, kt_int zone, kt_int *count);
KTIC_API kt_int resct_1604b(int icdev, kt_int zone, kt_int *count);
KTIC_API kt_int clrpr_1604b(int icdev, kt_int zone);
KTIC_API kt_int clrrd_1604b(int icdev, kt_int zone);
KTIC_API kt_int fakefus_1604b(int icdev, kt_int flag);
KTIC_API kt_int psnl_1604b(int icdev);
KTIC_API kt_int chk_1604b(int icdev);

#ifdef __cplusplus
}
#endif

/* The reader object interface over the same reader. */
#include "ktic_reader.h"

#endif /* KTIC_H */
