// The tool's commands for the security memory cards, one set per chip
// (named as the operations name it: 4442, 4432, 4428, 4418, 4404, 4406, 101,
// 102, 1604, 1604b):
//   ktic 4442 read [ADDR [LEN]]        to the card's end without LEN, the
//                                      whole card without arguments
//   ktic 4442 write ADDR HEX           ktic 4442 present HEX     ktic 4442 counter
//   ktic 4428 read-protection [ADDR [LEN]]   ktic 4428 write-protect ADDR HEX
//   ktic 4404 erase ADDR LEN           ktic 4404 fuse on|off     ktic 4404 personalise
//   ktic 102 read [ZONE [ADDR [LEN]]]      ktic 102 write ZONE ADDR HEX
//   ktic 1604 present ZONE HEX         ktic 1604 erase-counter ZONE
// Writes and erases go to the card in pieces of 144 bytes; when one fails,
// the command says how many bytes were done before it (those stay done).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>

#include "calls/calls.h"
#include "cards/security_facts.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/output.h"
#include "tools/ktic/transfer_watch.h"

namespace ktic::tool {

namespace {

// Command words and usage lines live as long as the table.
const char *keep(std::string s) {
  static std::deque<std::string> texts;
  texts.push_back(std::move(s));
  return texts.back().c_str();
}

// ---- Pieces done ------------------------------------------------------------

constexpr long long kPieceBytes = 144;     // the most one exchange moves

const Command *by_words(const std::string &words) {
  for (const Command &c : commands())
    if (words == c.words) return &c;
  return nullptr;
}

// Runs a write or an erase of the command's row once, as the operation
// does it, and says how far it got when it fails.
long long in_pieces(RunContext &ctx, const std::vector<std::string> &words) {
  const Command *cmd = by_words(ctx.label);
  const calls::Call *call = cmd ? calls::find(cmd->call) : nullptr;
  if (!call) {
    ctx.usage_error = "no operation for " + ctx.label;
    return 0;
  }
  std::vector<calls::Value> v;
  if (std::string err = calls::parse_args(*call, words, ctx.dev, v); !err.empty()) {
    ctx.usage_error = err;
    return 0;
  }
  // The length is the last number: just before the data of a write.
  const size_t nk = std::strlen(call->kinds);
  const size_t len_at = call->kinds[nk - 1] == 'x' ? nk - 2 : nk - 1;
  const long long total = v[len_at].num;
  const bool erase = call->kinds[nk - 1] != 'x';

  // The pieces the reader carried out: each whole response with status 0.
  TransferCount count;
  const long long rc = watched(ctx, total, [&] { return int(call->thunk(v)); }, count);

  if (rc < 0) {
    if (count.sent == 0) return rc;  // refused before anything went to the card
    const long long done = std::min(total, count.good * kPieceBytes);
    std::fprintf(stderr, "ktic: %lld of %lld bytes %s before the failure\n", done, total < 0 ? 0 : total,
                 erase ? "erased" : "written");
    return rc;
  }
  record_call(ctx, *call, v);
  if (ctx.json)
    json_emit("{\"command\":" + json_string(ctx.label) + ",\"call\":" + json_string(call->name) +
              ",\"result\":" + std::to_string(rc) + ",\"bytes\":" + std::to_string(total) + "}");
  else
    std::printf("ok\n");
  return rc;
}

// ---- Reads -----------------------------------------------------------------------

// Each read row's whole-card read: its place words and its length, by the
// row's words ("4442 read" -> 0, 256).
std::map<std::string, std::vector<long long>> &whole_reads() {
  static std::map<std::string, std::vector<long long>> rows;
  return rows;
}

// Where a place lies in the card's one address space: the AT88SC102's
// zones and the AT88SC1604's areas start further on; -1 for no such zone.
long long linear_place(const std::string &chip, const std::vector<long long> &place) {
  if (place.size() == 1) return place[0];
  const long long zone = place[0], addr = place[1];
  if (chip == "102") return zone >= 0 && zone < 3 ? facts::at88sc102::kZones[zone].offset + addr : -1;
  const facts::at88sc1604::Chip &c = chip == "1604" ? facts::at88sc1604::k1604 : facts::at88sc1604::k1604b;
  return zone >= 0 && zone < 5 ? c.areas[zone].offset + addr : -1;
}

// read [PLACE [LEN]]: the whole card without words; the place alone reads
// to the card's end. A place outside the card goes to the operation as
// typed, which refuses it with its own code.
long long read_run(RunContext &ctx, const std::vector<std::string> &given) {
  const Command *cmd = by_words(ctx.label);
  const calls::Call *call = cmd ? calls::find(cmd->call) : nullptr;
  const std::vector<long long> &whole = whole_reads()[ctx.label];
  if (!call || whole.empty()) {
    ctx.usage_error = "no operation for " + ctx.label;
    return 0;
  }
  const std::string chip = ctx.label.substr(0, ctx.label.find(' '));
  std::vector<std::string> words;
  for (const std::string &w : given)
    if (!w.empty()) words.push_back(w);
  const size_t places = whole.size() - 1;
  if (words.size() <= places) {
    std::vector<long long> place(whole.begin(), whole.end() - 1), start = place;
    bool numbers = true;
    for (size_t i = 0; i < places; ++i) {
      if (i < words.size()) numbers = numbers && calls::parse_number(words[i], -32768, 32767, place[i]);
      else words.push_back(std::to_string(place[i]));
    }
    const long long at = numbers ? linear_place(chip, place) : -1;
    const long long rest = whole.back() - (at - linear_place(chip, start));
    words.push_back(std::to_string(at >= 0 && rest > 0 ? rest : whole.back()));
  }
  std::vector<calls::Value> v;
  if (std::string err = calls::parse_args(*call, words, ctx.dev, v); !err.empty()) {
    ctx.usage_error = err;
    return 0;
  }
  const long long rc = call->thunk(v);
  if (rc < 0) return rc;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; call->kinds[i]; ++i)
    if (call->kinds[i] == 'o') bytes = v[i].bytes;
  if (ctx.json)
    json_emit("{\"command\":" + json_string(ctx.label) + ",\"call\":" + json_string(call->name) +
              ",\"result\":" + std::to_string(rc) + ",\"data\":\"" + calls::to_hex(bytes.data(), bytes.size(), "") +
              "\"}");
  else
    print_bytes(bytes, places ? long(v[places].num) : 0);
  return rc;
}

// ---- The families -------------------------------------------------------------

struct Family {
  std::string chip;   // as the operations name it
  std::string where;  // the words that place a transfer: "ADDR", "ZONE ADDR", "AREA ADDR"
  std::string whole;  // the layout of a whole-card read
  std::vector<Command> *out;

  void add(const std::string &words, const std::string &call, const std::string &layout, int min, int max,
           const std::string &usage_args, const std::string &what, Runner run = nullptr) {
    out->push_back({keep(chip + " " + words), keep(call), keep(layout), min, max,
                    keep(chip + " " + words + (usage_args.empty() ? "" : " " + usage_args)), false, true, run,
                    keep(what)});
  }
  // A read row: whole is the layout of the whole-card read ("$1?0 $2?256").
  void read(const std::string &words, const std::string &call, const std::string &whole_layout,
            const std::string &usage_args, const std::string &what) {
    std::vector<long long> defaults;
    std::string layout;
    std::istringstream in(whole_layout);
    for (std::string t; in >> t;) {
      defaults.push_back(std::stoll(t.substr(t.find('?') + 1)));
      layout += (layout.empty() ? "" : " ") + t.substr(0, t.find('?') + 1);
    }
    whole_reads()[chip + " " + words] = defaults;
    add(words, call, layout, 0, int(defaults.size()), usage_args, what, read_run);
  }
  // read, write and check, placed by one number (an address) or two (a
  // zone or area, then an address).
  void memory(bool write_sc, bool erase) {
    const bool two = where != "ADDR";
    read("read", "srd_" + chip, whole, "[" + where + " [LEN]]",
         "read LEN bytes from " + where + " (to the card's end without LEN, the whole card without both)");
    const std::string put = two ? "$1 $2 #3 $3" : "$1 #2 $2";
    const int n = two ? 3 : 2;
    add("write", "swr_" + chip, put, n, n, where + " HEX", "write the bytes in hex from " + where, in_pieces);
    if (write_sc)
      add("write-sc", "swrSC_" + chip, put, n, n, where + " HEX",
          "write the bytes in hex from " + where + " with the chip's security write", in_pieces);
    if (erase)
      add("erase", "ser_" + chip, two ? "$1 $2 $3" : "$1 $2", n, n, where + " LEN", "erase LEN bytes from " + where,
          in_pieces);
    add("check", "chk_" + chip, "", 0, 0, "", "test whether the card in the slot is of this type");
  }
  // A code of a fixed size, presented, changed and read.
  void code(const std::string &what, const std::string &present, const std::string &change,
            const std::string &read, int size, bool zoned) {
    const std::string z = zoned ? "$1 " : "", zw = zoned ? "ZONE " : "";
    const std::string hex = zoned ? "#2 $2" : "#1 $1";
    const int n = zoned ? 2 : 1;
    const std::string name = what.empty() ? "security code" : "erase code";
    add("present" + what, present + chip, z + hex, n, n, zw + "HEX",
        "present the " + name + " (a wrong one spends a try)");
    add("change" + what + "-code", change + chip, z + hex, n, n, zw + "HEX",
        "change the " + name + " (present it first)");
    add(what.empty() ? "code" : what.substr(1) + "-code", read + chip, z + std::to_string(size), n - 1, n - 1,
        zoned ? "ZONE" : "", "read the " + name + " (present it first)");
  }
  void fuse_and_personalise() {
    add("fuse on", "fakefus_" + chip, "1", 0, 0, "", "blow the simulated fuse (until off or power-off)");
    add("fuse off", "fakefus_" + chip, "0", 0, 0, "", "restore the simulated fuse");
    add("personalise", "psnl_" + chip, "", 0, 0, "", "personalise the card (for good)");
  }
};

}  // namespace

std::vector<Command> security_commands() {
  std::vector<Command> c;

  for (const char *chip : {"4442", "4432"}) {
    Family f{chip, "ADDR", "$1?0 $2?256", &c};
    f.memory(false, false);
    f.add("protection", std::string("prd_") + chip, "4", 0, 0, "", "read the protection bits (one per byte of 0-31)");
    f.add("protect", std::string("pwr_") + chip, "$1 #2 $2", 2, 2, "ADDR HEX",
          "write bytes and protect them for good (the data must match)");
  }
  {
    Family f{"4442", "ADDR", "", &c};
    f.code("", "csc_", "wsc_", "rsc_", 3, false);
    f.add("counter", "rsct_4442", "", 0, 0, "", "the security code's error counter (tries left)");
  }

  for (const char *chip : {"4428", "4418"}) {
    const bool code = std::string(chip) == "4428";
    Family f{chip, "ADDR", "$1?0 $2?1024", &c};
    f.memory(false, false);
    f.add("write-protect", std::string("wrwpb_") + chip, "$1 #2 $2", 2, 2, "ADDR HEX",
          "write bytes and set their protection bits", in_pieces);
    f.add("protect", std::string("pwr_") + chip, "$1 #2 $2", 2, 2, "ADDR HEX",
          "write bytes and protect them for good (the data must match)", in_pieces);
    f.read("read-protection", std::string("rdwpb_") + chip, code ? "$1?0 $2?1021" : "$1?0 $2?1024", "[ADDR [LEN]]",
           "read the protection bits of LEN bytes from ADDR (to the end without LEN, all without both)");
    if (code) {
      f.code("", "csc_", "wsc_", "rsc_", 2, false);
      f.add("counter", "rsct_4428", "", 0, 0, "", "the security code's error counter (tries left)");
    }
  }

  {
    Family f{"4404", "ADDR", "$1?0 $2?52", &c};
    f.memory(false, true);
    f.code("", "csc_", "wsc_", "rsc_", 2, false);
    f.code("-erase", "cesc_", "wesc_", "resc_", 4, false);
    f.add("counter", "rsct_4404", "", 0, 0, "", "the security code's error counter (tries left)");
    f.add("erase-counter", "resct_4404", "", 0, 0, "", "the erase code's error counter");
    f.add("clear-pr", "clrpr_4404", "", 0, 0, "", "clear the zone's protection flag");
    f.add("clear-rd", "clrrd_4404", "", 0, 0, "", "clear the zone's read flag");
    f.fuse_and_personalise();
  }
  {
    Family f{"4406", "ADDR", "$1?0 $2?13", &c};
    f.memory(false, false);
    f.code("", "csc_", "wsc_", "rsc_", 3, false);
    f.add("counter", "rsct_4406", "", 0, 0, "", "the security code's error counter (tries left)");
    f.add("single", "eswc_4406", "$1", 1, 1, "ADDR", "write the counter byte at ADDR once (bits only go from 1 to 0)");
    f.add("personalise", "psnl_4406", "", 0, 0, "", "personalise the card (for good)");
  }
  {
    Family f{"101", "ADDR", "$1?0 $2?172", &c};
    f.memory(true, true);
    f.code("", "csc_", "wsc_", "rsc_", 2, false);
    f.code("-erase", "cesc_", "wesc_", "resc_", 4, false);
    f.add("counter", "rsct_101", "", 0, 0, "", "the security code's error counter (tries left)");
    f.add("erase-counter", "resct_101", "", 0, 0, "", "the erase code's error counter");
    f.add("clear-pr", "clrpr_101", "", 0, 0, "", "clear the zone's protection flag");
    f.add("clear-rd", "clrrd_101", "", 0, 0, "", "clear the zone's read flag");
    f.fuse_and_personalise();
  }
  {
    Family f{"102", "ZONE ADDR", "$1?0 $2?0 $3?178", &c};
    f.memory(true, true);
    f.code("", "csc_", "wsc_", "rsc_", 2, false);
    // Erase codes: 6 bytes in zone 1, 4 in zone 2.
    f.add("present-erase", "cesc_102", "$1 #2 $2", 2, 2, "ZONE HEX",
          "present the zone's erase code (6 bytes in zone 1, 4 in zone 2)");
    f.add("change-erase-code", "wesc_102", "$1 #2 $2", 2, 2, "ZONE HEX",
          "change the zone's erase code (present it first)");
    f.add("erase-code", "resc_102", "$1 $2", 2, 2, "ZONE LEN",
          "read LEN bytes of the zone's erase code (present it first)");
    f.add("counter", "rsct_102", "", 0, 0, "", "the security code's error counter (tries left)");
    f.add("erase-counter", "resct_102", "2", 0, 0, "", "the erase code's error counter");
    f.add("clear-pr", "clrpr_102", "$1", 1, 1, "ZONE", "clear the zone's protection flag");
    f.add("clear-rd", "clrrd_102", "$1", 1, 1, "ZONE", "clear the zone's read flag");
    f.fuse_and_personalise();
  }
  for (const char *chip : {"1604", "1604b"}) {
    const bool b = std::string(chip) == "1604b";
    Family f{chip, "AREA ADDR", b ? "$1?0 $2?0 $3?2042" : "$1?0 $2?0 $3?2007", &c};
    f.memory(true, true);
    f.code("", "csc_", "wsc_", "rsc_", 2, true);
    f.code("-erase", "cesc_", "wesc_", "resc_", 2, true);
    f.add("counter", std::string("rsct_") + chip, "$1", 1, 1, "ZONE", "the security code's error counter (tries left)");
    f.add("erase-counter", std::string("resct_") + chip, "$1", 1, 1, "ZONE", "the erase code's error counter");
    f.add("clear-pr", std::string("clrpr_") + chip, "$1", 1, 1, "ZONE", "clear the zone's protection flag");
    f.add("clear-rd", std::string("clrrd_") + chip, "$1", 1, 1, "ZONE", "clear the zone's read flag");
    f.fuse_and_personalise();
  }
  return c;
}

}  // namespace ktic::tool
