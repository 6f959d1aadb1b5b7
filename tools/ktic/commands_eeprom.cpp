// The tool's commands for the EEPROM and flash cards, one set per card
// (named as the operations name it: 24c01a .. 24c64, 93c46a .. 93c66,
// 45d041):
//   ktic 24c64 read [ADDR [LEN [FILE]]]    to the card's end without LEN, the
//                                          whole card without arguments; into
//                                          FILE (raw bytes) when given
//   ktic 24c64 write ADDR HEX|@FILE        the bytes in hex, or a file's bytes
//   ktic 24c64 erase [ADDR LEN]            writes 0xFF (the whole card without
//                                          arguments; an AT93C: its erase-all)
//   ktic 24c64 check                       the type test
//   ktic 93c66 erase-all | write-all
//   ktic 45d041 read [PAGE OFFSET [LEN [FILE]]]   ktic 45d041 write PAGE OFFSET HEX|@FILE
//   ktic 45d041 status
//   ktic probe up02|up04|up08|up16|up32|up57
// The AT93C46A counts 16-bit words: its addresses and lengths are words, its
// data two bytes a word. A long transfer shows how many bytes are done on a
// terminal; a failed one says how many were done before the failure (those
// stay done).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>

#include "calls/calls.h"
#include "calls/files.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/input_file.h"
#include "tools/ktic/output.h"
#include "tools/ktic/transfer_watch.h"

namespace ktic::tool {

namespace {

using Bytes = std::vector<uint8_t>;

// Command words and usage lines live as long as the table.
const char *keep(std::string s) {
  static std::deque<std::string> texts;
  texts.push_back(std::move(s));
  return texts.back().c_str();
}

// ---- The cards ----------------------------------------------------------------

constexpr long kPage45 = 264;

// Transfers by linear position and length in the card's units; the flash
// card's position is page * 264 + offset.
struct Card {
  const char *chip;
  long units;
  long unit;   // bytes a unit
  bool paged;  // placed by PAGE OFFSET
  int (*read)(int dev, long at, long n, uint8_t *buf);
  int (*write)(int dev, long at, long n, const uint8_t *data);
  kt_int (*erase_all)(int dev);
};

template <kt_int (*Rd)(int, kt_int, kt_int, unsigned char *)>
int flat_read(int dev, long at, long n, uint8_t *buf) { return Rd(dev, kt_int(at), kt_int(n), buf); }
template <kt_int (*Wr)(int, kt_int, kt_int, const unsigned char *)>
int flat_write(int dev, long at, long n, const uint8_t *data) { return Wr(dev, kt_int(at), kt_int(n), data); }
int flash_read(int dev, long at, long n, uint8_t *buf) {
  return srd_45d041(dev, kt_int(at / kPage45), kt_int(at % kPage45), kt_int(n), buf);
}
int flash_write(int dev, long at, long n, const uint8_t *data) {
  return swr_45d041(dev, kt_int(at / kPage45), kt_int(at % kPage45), kt_int(n), data);
}

#define KTIC_FLAT(chip) flat_read<srd_##chip>, flat_write<swr_##chip>
const Card kCards[] = {
    {"24c01a", 128, 1, false, KTIC_FLAT(24c01a), nullptr},
    {"24c02", 256, 1, false, KTIC_FLAT(24c02), nullptr},
    {"24c04", 512, 1, false, KTIC_FLAT(24c04), nullptr},
    {"24c08", 1024, 1, false, KTIC_FLAT(24c08), nullptr},
    {"24c16", 2048, 1, false, KTIC_FLAT(24c16), nullptr},
    {"24c32", 4096, 1, false, KTIC_FLAT(24c32), nullptr},
    {"24c64", 8192, 1, false, KTIC_FLAT(24c64), nullptr},
    {"93c46a", 64, 2, false, KTIC_FLAT(93c46a), eral_93c46a},
    {"93c46", 128, 1, false, KTIC_FLAT(93c46), eral_93c46},
    {"93c57", 256, 1, false, KTIC_FLAT(93c57), eral_93c57},
    {"93c66", 512, 1, false, KTIC_FLAT(93c66), eral_93c66},
    {"45d041", 2048 * kPage45, 1, true, flash_read, flash_write, nullptr},
};
#undef KTIC_FLAT

// The card a command is for: the first word of its label.
const Card *card_of(const RunContext &ctx) {
  const std::string chip = ctx.label.substr(0, ctx.label.find(' '));
  for (const Card &c : kCards)
    if (chip == c.chip) return &c;
  return nullptr;
}

// ---- Words ----------------------------------------------------------------------

bool number(RunContext &ctx, const std::string &w, long lo, long hi, long &v) {
  long long x;
  if (!calls::parse_number(w, lo, hi, x)) {
    ctx.usage_error = "not a number in " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + w;
    return false;
  }
  v = long(x);
  return true;
}

// Where a transfer starts: ADDR (units), or PAGE OFFSET for the flash card.
// Takes one or two words from words[i]; the position comes back linear.
bool position(RunContext &ctx, const Card &c, const std::vector<std::string> &words, size_t &i, long &at) {
  long page, offset;
  if (!c.paged) return number(ctx, words[i++], -32768, 32767, at);
  if (!number(ctx, words[i++], -32768, 32767, page) || !number(ctx, words[i++], -32768, 32767, offset)) return false;
  // Out of range goes to the operation, which gives the card's own code.
  at = page >= 0 && page < 2048 && offset >= 0 && offset < kPage45 ? page * kPage45 + offset : -1;
  return true;
}

// HEX, or @FILE for the bytes of a file (@- standard input), at most the
// bytes from `at` to the card's end.
bool data_word(RunContext &ctx, const Card &c, long at, const std::string &w, Bytes &out) {
  if (!w.empty() && w[0] == '@') {
    const long room = at >= 0 && at < c.units ? (c.units - at) * c.unit : c.units * c.unit;
    return read_input(w.substr(1), size_t(room), out, ctx.file_error);
  }
  if (calls::parse_hex(w, out)) return true;
  ctx.usage_error = "bad hex: " + w;
  return false;
}

// The card's bytes to a file the user named, replaced whole: an
// interrupted save leaves the file as it was.
bool save(RunContext &ctx, const std::string &path, const Bytes &b) {
  calls::FileRules anywhere;
  anywhere.any_path = true;
  std::string why;
  if (calls::write_named(anywhere, path, false, b, why)) return true;
  ctx.file_error = why.rfind("cannot write", 0) == 0 ? why : "cannot write " + printable(path) + ": " + why;
  return false;
}

void report(const RunContext &ctx, const char *call, long bytes, const std::string &file, const Bytes *data,
            long origin = 0) {
  if (ctx.json) {
    std::string s = "{\"command\":" + json_string(ctx.label) + ",\"call\":" + json_string(call) + ",\"result\":0";
    s += ",\"bytes\":" + std::to_string(bytes);
    if (!file.empty()) s += ",\"file\":" + json_string(file);
    if (data) s += ",\"data\":\"" + calls::to_hex(data->data(), data->size(), "") + "\"";
    json_emit(s + "}");
  } else if (data) {
    print_bytes(*data, origin);
  } else if (!file.empty()) {
    std::printf("%ld bytes to %s\n", bytes, file.c_str());
  } else {
    std::printf("ok\n");
  }
}

int failed_after(long done, long total, const char *what, int rc) {
  std::fprintf(stderr, "ktic: %ld of %ld bytes %s before the failure\n", done < total ? done : total, total, what);
  return rc;
}

// With --record: the transfer of n units at `at` as the card's operation
// takes it (the flash card by page and offset).
void record_transfer(const RunContext &ctx, const Card &c, long at, long n, const Bytes &data) {
  const std::string op = std::string("swr_") + c.chip;
  if (c.paged) record_call(ctx, op.c_str(), {at / kPage45, at % kPage45, n}, data);
  else record_call(ctx, op.c_str(), {at, n}, data);
}

// ---- Runners ----------------------------------------------------------------------

// read [ADDR [LEN [FILE]]] (flash: [PAGE OFFSET [LEN [FILE]]])
long long read_run(RunContext &ctx, const std::vector<std::string> &w) {
  const Card *c = card_of(ctx);
  const size_t placed = c->paged ? 2 : 1;
  std::vector<std::string> words;
  for (const std::string &s : w)
    if (!s.empty()) words.push_back(s);
  long at = 0, n = c->units;
  size_t i = 0;
  if (!words.empty()) {
    if (words.size() < placed) {
      ctx.usage_error = std::string("give the page and the offset (ktic ") + c->chip + " read)";
      return 0;
    }
    if (!position(ctx, *c, words, i, at)) return 0;
    // The place alone reads to the end of the card.
    if (i < words.size()) {
      if (!number(ctx, words[i++], -1000000, 1000000, n)) return 0;
    } else if (at >= 0 && at < c->units) {
      n = c->units - at;
    }
  }
  const std::string file = i < words.size() ? words[i] : "";
  Bytes buf(n > 0 && n <= c->units ? size_t(n * c->unit) : 0);
  TransferCount count;
  const int rc = watched(ctx, long(buf.size()), [&] { return c->read(ctx.dev, at, n, buf.data()); }, count);
  if (rc != 0) return rc;
  if (!file.empty() && !save(ctx, file, buf)) return 0;
  report(ctx, (std::string("srd_") + c->chip).c_str(), long(buf.size()), file, file.empty() ? &buf : nullptr,
         at * c->unit);
  return 0;
}

// write ADDR HEX|@FILE (flash: PAGE OFFSET HEX|@FILE)
long long write_run(RunContext &ctx, const std::vector<std::string> &words) {
  const Card *c = card_of(ctx);
  long at = 0;
  size_t i = 0;
  Bytes data;
  if (!position(ctx, *c, words, i, at) || !data_word(ctx, *c, at, words[i], data)) return 0;
  if (data.size() % size_t(c->unit)) {
    ctx.usage_error = "the data must be whole 16-bit words (an even number of bytes)";
    return 0;
  }
  const long n = long(data.size()) / c->unit;
  TransferCount count;
  const int rc = watched(ctx, long(data.size()), [&] { return c->write(ctx.dev, at, n, data.data()); }, count);
  if (rc != 0) return count.bytes ? failed_after(long(count.bytes), long(data.size()), "written", rc) : rc;
  record_transfer(ctx, *c, at, n, data);
  report(ctx, (std::string("swr_") + c->chip).c_str(), long(data.size()), "", nullptr);
  return 0;
}

// erase [ADDR LEN]: 0xFF over the range or the whole card; an AT93C card
// without arguments runs its own erase-all.
long long erase_run(RunContext &ctx, const std::vector<std::string> &w) {
  const Card *c = card_of(ctx);
  std::vector<std::string> words;
  for (const std::string &s : w)
    if (!s.empty()) words.push_back(s);
  if (words.empty() && c->erase_all) {
    const int rc = c->erase_all(ctx.dev);
    if (rc == 0) record_call(ctx, (std::string("eral_") + c->chip).c_str(), {});
    if (rc == 0) report(ctx, (std::string("eral_") + c->chip).c_str(), c->units * c->unit, "", nullptr);
    return rc;
  }
  long at = 0, n = c->units;
  size_t i = 0;
  if (!words.empty()) {
    if (words.size() != (c->paged ? 3u : 2u)) {
      ctx.usage_error = std::string("give both the place and the length (ktic ") + c->chip + " erase)";
      return 0;
    }
    if (!position(ctx, *c, words, i, at) || !number(ctx, words[i], -1000000, 1000000, n)) return 0;
  }
  const Bytes ff(n > 0 && n <= c->units ? size_t(n * c->unit) : 0, 0xFF);
  TransferCount count;
  const int rc = watched(ctx, long(ff.size()), [&] { return c->write(ctx.dev, at, n, ff.data()); }, count);
  if (rc != 0) return count.bytes ? failed_after(long(count.bytes), long(ff.size()), "erased", rc) : rc;
  record_transfer(ctx, *c, at, n, ff);
  report(ctx, (std::string("swr_") + c->chip).c_str(), long(ff.size()), "", nullptr);
  return 0;
}

}  // namespace

std::vector<Command> eeprom_commands() {
  std::vector<Command> out;
  for (const Card &c : kCards) {
    const std::string chip = c.chip;
    const std::string at = c.paged ? "PAGE OFFSET" : c.unit == 2 ? "WORD" : "ADDR";
    const std::string len = c.unit == 2 ? "WORDS" : "LEN";
    const std::string units = c.unit == 2 ? "16-bit words" : "bytes";
    const int placed = c.paged ? 2 : 1;
    auto add = [&](const std::string &words, const std::string &call, const char *layout, int min, int max,
                   const std::string &usage, Runner run, const std::string &what) {
      out.push_back({keep(chip + " " + words), keep(call), layout, min, max, keep(chip + " " + words + usage), false,
                     true, run, keep(what)});
    };
    add("read", "srd_" + chip, c.paged ? "$1? $2? $3? $4?" : "$1? $2? $3?", 0, placed + 2,
        " [" + at + " [" + len + " [FILE]]]", read_run,
        "read " + len + " " + units + " from " + at + " (to the card's end without " + len +
            ", the whole card without both), into FILE when given");
    add("write", "swr_" + chip, c.paged ? "$1 $2 $3" : "$1 $2", placed + 1, placed + 1, " " + at + " HEX|@FILE",
        write_run, "write the bytes in hex, or FILE's bytes (@- standard input), from " + at);
    add("erase", c.erase_all ? "eral_" + chip : "swr_" + chip, c.paged ? "$1? $2? $3?" : "$1? $2?", 0, placed + 1,
        " [" + at + " " + len + "]", erase_run,
        std::string("write FF over ") + len + " " + units + " from " + at +
            (c.erase_all ? " (the whole card, with its erase-all, without them)" : " (the whole card without them)"));
    add("check", "chk_" + chip, "", 0, 0, "", nullptr, "test whether the card in the slot is of this type");
    if (c.erase_all) {
      add("erase-all", "eral_" + chip, "", 0, 0, "", nullptr, "the chip's own erase-all command");
      add("write-all", "wral_" + chip, "", 0, 0, "", nullptr, "the chip's own write-all command");
    }
  }
  out.push_back({"45d041 status", "rdstrg_45d041", "", 0, 0, "45d041 status", false, true, nullptr,
                 "the flash's status register"});
  for (const char *size : {"02", "04", "08", "16", "32", "57"})
    out.push_back({keep(std::string("probe up") + size), keep(std::string("chk_up") + size), "", 0, 0,
                   keep(std::string("probe up") + size), false, true, nullptr,
                   keep(std::string(size) == "57"
                            ? "test whether the three-wire card holds at least as much as an AT93C57"
                            : std::string("test whether the I2C card holds at least as much as an AT24C") + size)});
  return out;
}

}  // namespace ktic::tool
