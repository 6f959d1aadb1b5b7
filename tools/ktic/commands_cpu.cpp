// The tool's microprocessor-card, SAM and DES commands. Most of
// them shape what they print themselves (Runner in commands.h): APDUs go
// through the library's T=1 and each reply is split into data and status
// word with its meaning, an
// answer to reset is cut to the length its own bytes announce, a 16-byte
// DES key runs triple DES.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "calls/calls.h"
#include "calls/recorder.h"
#include "calls/status_words.h"
#include "ktic.h"
#include "link/reader_status.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/input_file.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;  // name, JSON value

std::string hex(const Bytes &b, const char *sep = " ") { return calls::to_hex(b.data(), b.size(), sep); }
std::string quoted_hex(const Bytes &b) { return "\"" + hex(b, "") + "\""; }

// Prints a result: the human lines, or one JSON object with the fields.
void print(const RunContext &c, const char *call, long long rc, const std::vector<std::string> &lines,
           const Fields &fields) {
  if (c.json) {
    std::string s = "{\"command\":" + json_string(c.label) + ",\"call\":" + json_string(call) +
                    ",\"result\":" + std::to_string(rc);
    for (const auto &[name, value] : fields) s += ",\"" + name + "\":" + value;
    json_emit(s + "}");
    return;
  }
  for (const std::string &l : lines) std::printf("%s\n", l.c_str());
}

bool parse_hex_word(RunContext &c, const std::string &w, Bytes &out) {
  if (calls::parse_hex(w, out)) return true;
  c.usage_error = "bad hex: " + w;
  return false;
}

long long show_atr(RunContext &c, const char *call, int rc, Bytes atr) {
  if (rc != 0) return rc;
  print(c, call, rc, {hex(atr)}, {{"atr", quoted_hex(atr)}});
  return 0;
}

long long cpu_reset_run(RunContext &c, const std::vector<std::string> &) {
  Bytes atr(KT_ATR_MAX, 0);
  const int rc = cpu_reset(c.dev, atr.data());
  if (rc == 0) record_call(c, "cpu_reset", {});
  atr.resize(calls::atr_length(atr.data(), atr.size()));
  return show_atr(c, "cpu_reset", rc, atr);
}

long long sam_reset_run(RunContext &c, const std::vector<std::string> &) {
  Bytes atr(KT_ATR_MAX, 0);
  kt_int count = 0;
  const int rc = sam_reset(c.dev, &count, atr.data());
  atr.resize(static_cast<size_t>(count));
  if (rc == 0) record_call(c, "sam_reset", {});
  return show_atr(c, "sam_reset", rc, atr);
}

std::string sw_meaning(uint8_t sw1, uint8_t sw2) { return calls::sw_meaning(256u * sw1 + sw2); }

// The APDUs of the command: hex words, or the lines of @FILE (@- for
// standard input), one APDU a line as scriptor takes them: hex with
// blanks, '#' comments, "reset" to reset the card again.
constexpr size_t kMostApduFile = 1 << 20;

bool apdu_lines(RunContext &c, const std::vector<std::string> &words, std::vector<std::string> &out) {
  for (const std::string &w : words) {
    if (w.empty()) continue;
    if (w[0] != '@') {
      out.push_back(w);
      continue;
    }
    Bytes text;
    std::string why;
    if (!read_input(w.substr(1), kMostApduFile, text, why)) {
      c.file_error = why;
      return false;
    }
    std::string line;
    auto take = [&] {
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      const size_t a = line.find_first_not_of(" \t\r");
      if (a != std::string::npos) out.push_back(line.substr(a, line.find_last_not_of(" \t\r") - a + 1));
      line.clear();
    };
    for (uint8_t ch : text) {
      if (ch == '\n') take();
      else line += static_cast<char>(ch);
    }
    take();
  }
  return true;
}

// --wait: the card (or SAM) is in its place, within a bound.
constexpr int kWaitForCardMs = 60000;
constexpr int kWaitStepMs = 200;

bool wait_for_card(RunContext &c, bool sam, int most_ms) {
  const kt_int bit = sam ? 0x02 : 0x01;
  for (int waited = 0; waited <= most_ms; waited += kWaitStepMs) {
    kt_int state = 0;
    if (get_status(c.dev, &state) == 0 && (state & bit)) return true;
    if (waited == 0 && !c.json) std::fprintf(stderr, "ktic: waiting for a %s ...\n", sam ? "SAM" : "card");
    ic_delay(kWaitStepMs * 1000L);
  }
  return false;
}

int reset_target(RunContext &c, bool sam, Bytes &atr) {
  atr.assign(KT_ATR_MAX, 0);
  kt_int count = 0;
  const int rc = sam ? sam_reset(c.dev, &count, atr.data()) : cpu_reset(c.dev, atr.data());
  if (rc != 0) return rc;
  record_call(c, sam ? "sam_reset" : "cpu_reset", {});
  atr.resize(sam ? size_t(count) : calls::atr_length(atr.data(), atr.size()));
  return 0;
}

// APDUs through the library's T=1 (cpu_transmit, sam_transmit); each reply
// split into its data and SW1 SW2, with what the status word means.
long long apdu_run(RunContext &c, const std::vector<std::string> &all_words, bool sam) {
  int wait_ms = -1;  // --wait, or --wait=SECONDS
  std::vector<std::string> words;
  for (const std::string &w : all_words) {
    if (w == "--wait") {
      wait_ms = kWaitForCardMs;
    } else if (w.rfind("--wait=", 0) == 0) {
      char *end = nullptr;
      const long sec = std::strtol(w.c_str() + 7, &end, 10);
      if (w.size() == 7 || *end || sec < 0 || sec > 3600) {
        c.usage_error = "--wait= takes 0 to 3600 seconds";
        return 0;
      }
      wait_ms = static_cast<int>(sec * 1000);
    } else if (!w.empty()) {
      words.push_back(w);
    }
  }
  std::vector<std::string> lines;
  if (!apdu_lines(c, words, lines)) return 0;
  std::vector<Bytes> apdus;
  for (const std::string &l : lines) {
    Bytes apdu;
    if (l == "reset") {
      apdus.emplace_back();  // an empty one stands for a reset
      continue;
    }
    if (!parse_hex_word(c, l, apdu)) return 0;
    if (apdu.size() < 4 || apdu.size() > KT_APDU_MAX) {
      c.usage_error = "an APDU is 4 to " + std::to_string(KT_APDU_MAX) + " bytes: " + l;
      return 0;
    }
    apdus.push_back(std::move(apdu));
  }
  if (apdus.empty()) {
    c.usage_error = "no APDU given";
    return 0;
  }
  if (wait_ms >= 0 && !wait_for_card(c, sam, wait_ms)) {
    if (!c.json) std::fprintf(stderr, "ktic: no %s came within %d s\n", sam ? "SAM" : "card", wait_ms / 1000);
    c.exit_status = exit_status::kNoCard;
    return 0;
  }
  const char *call = sam ? "sam_transmit" : "cpu_transmit";
  const bool echo = apdus.size() > 1;
  Bytes reply(KT_TRANSMIT_REPLY_MAX, 0);
  for (const Bytes &apdu : apdus) {
    Bytes atr;
    if (apdu.empty()) {
      if (int rc = reset_target(c, sam, atr); rc != 0) return rc;
      print(c, sam ? "sam_reset" : "cpu_reset", 0, {"reset: " + hex(atr)}, {{"atr", quoted_hex(atr)}});
      continue;
    }
    kt_int len = 0;
    auto send = [&] {
      const kt_int n = static_cast<kt_int>(apdu.size());
      return sam ? sam_transmit(c.dev, apdu.data(), n, reply.data(), KT_TRANSMIT_REPLY_MAX, &len)
                 : cpu_transmit(c.dev, apdu.data(), n, reply.data(), KT_TRANSMIT_REPLY_MAX, &len);
    };
    int rc = send();
    // A card (or SAM) that has not been reset answers "not reset": reset it
    // once, say so, and send the APDU again.
    if (rc == -reader_status::kNoAnswer) {
      if (reset_target(c, sam, atr) != 0) return rc;
      std::fprintf(stderr, "ktic: the %s had not been reset: reset it, answer to reset %s\n", sam ? "SAM" : "card",
                   hex(atr).c_str());
      rc = send();
    }
    if (rc != 0) return rc;
    const size_t n = static_cast<size_t>(len);
    const Bytes data(reply.begin(), reply.begin() + long(n >= 2 ? n - 2 : 0));
    const Bytes sw(reply.begin() + long(n >= 2 ? n - 2 : 0), reply.begin() + long(n));
    // Written down as the APDU, expecting the answer it got: a replay
    // speaks the block protocol afresh.
    if (sw.size() == 2) record_call(c, calls::RecordedCall{call, {}, apdu, hex(sw, "")});
    const std::string meaning = sw.size() == 2 ? sw_meaning(sw[0], sw[1]) : "no status word";
    std::vector<std::string> out;
    if (echo) out.push_back("> " + hex(apdu));
    if (!data.empty()) out.push_back(hex(data));
    out.push_back("SW " + hex(sw, "") + " " + meaning);
    Fields fields = {{"data", quoted_hex(data)}, {"sw", quoted_hex(sw)}, {"meaning", json_string(meaning)}};
    if (echo) fields.insert(fields.begin(), {"apdu", quoted_hex(apdu)});
    print(c, call, rc, out, fields);
  }
  return 0;
}

long long cpu_apdu_run(RunContext &c, const std::vector<std::string> &w) { return apdu_run(c, w, false); }
long long sam_apdu_run(RunContext &c, const std::vector<std::string> &w) { return apdu_run(c, w, true); }

// The last response frame, seen through the frame trace (the raw exchange
// does not report its reply's length); --trace still shows every frame.
struct Capture {
  bool trace = false;
  Bytes last;
};

void capture_frame(int direction, const unsigned char *bytes, int len, void *ctx) {
  auto *cap = static_cast<Capture *>(ctx);
  if (cap->trace)
    std::fprintf(stderr, "%s %s\n", direction == 0 ? "->" : "<-", calls::to_hex(bytes, size_t(len)).c_str());
  if (direction == 1) cap->last.assign(bytes, bytes + len);
}

long long cpu_raw_run(RunContext &c, const std::vector<std::string> &words) {
  Bytes cmd;
  if (!parse_hex_word(c, words.at(0), cmd)) return 0;
  if (cmd.size() > 250) {
    c.usage_error = "at most 250 command bytes";
    return 0;
  }
  Capture cap{c.trace, {}};
  ktic_set_trace(capture_frame, &cap);
  Bytes reply(KT_APDU_REPLY_MAX, 0);
  const int rc = cpu_comres(c.dev, static_cast<kt_int>(cmd.size()), cmd.data(), reply.data());
  ktic_set_trace(nullptr, nullptr);
  if (rc != 0) return rc;
  // The reply's data: as many bytes as the last frame carried.
  reply.resize(cap.last.size() >= 5 ? cap.last[3] : 0);
  print(c, "cpu_comres", rc, {hex(reply)}, {{"data", quoted_hex(reply)}});
  return 0;
}

// DES with an 8-byte key; triple DES (encrypt, decrypt, encrypt with the
// two halves of the key, the first half twice) with a 16-byte key.
long long des_run(RunContext &c, const std::vector<std::string> &words, bool encrypt) {
  Bytes key, data;
  if (!parse_hex_word(c, words.at(0), key) || !parse_hex_word(c, words.at(1), data)) return 0;
  if (key.size() != 8 && key.size() != 16) {
    c.usage_error = "the key is 8 bytes (DES) or 16 bytes (triple DES)";
    return 0;
  }
  if (data.empty() || data.size() > 4096) {
    c.usage_error = "the data are 1 to 4096 bytes";
    return 0;
  }
  const kt_int n = static_cast<kt_int>(data.size());
  Bytes out((data.size() + 7) / 8 * 8), tmp(out.size());
  const unsigned char *k1 = key.data();
  const unsigned char *k2 = key.size() == 16 ? key.data() + 8 : nullptr;
  auto enc = [](const unsigned char *k, const unsigned char *in, kt_int len, unsigned char *o) {
    return DES_Encrypt(k, 8, in, len, o);
  };
  auto dec = [](const unsigned char *k, const unsigned char *in, kt_int len, unsigned char *o) {
    return DES_Decrypt(k, 8, in, len, o);
  };
  long long rc;
  if (!k2) {
    rc = encrypt ? enc(k1, data.data(), n, out.data()) : dec(k1, data.data(), n, out.data());
  } else {
    const kt_int m = static_cast<kt_int>(out.size());
    if (encrypt) {
      rc = enc(k1, data.data(), n, out.data());
      if (rc >= 0) rc = dec(k2, out.data(), m, tmp.data());
      if (rc >= 0) rc = enc(k1, tmp.data(), m, out.data());
    } else {
      rc = dec(k1, data.data(), n, out.data());
      if (rc >= 0) rc = enc(k2, out.data(), m, tmp.data());
      if (rc >= 0) rc = dec(k1, tmp.data(), m, out.data());
    }
  }
  if (rc < 0) return rc;
  // The cipher's count of bytes is in the data: success is 0, as everywhere.
  print(c, encrypt ? "DES_Encrypt" : "DES_Decrypt", 0, {hex(out)}, {{"data", quoted_hex(out)}});
  return 0;
}

long long des_enc_run(RunContext &c, const std::vector<std::string> &w) { return des_run(c, w, true); }
long long des_dec_run(RunContext &c, const std::vector<std::string> &w) { return des_run(c, w, false); }

// cpu apdu and sam apdu take up to kMostApduWords words, all handed on.
constexpr int kMostApduWords = 64;
const char *const kApduLayout =
    "$1 $2 $3 $4 $5 $6 $7 $8 $9 $10 $11 $12 $13 $14 $15 $16 $17 $18 $19 $20 $21 $22 $23 $24 $25 $26 $27 $28 $29 "
    "$30 $31 $32 $33 $34 $35 $36 $37 $38 $39 $40 $41 $42 $43 $44 $45 $46 $47 $48 $49 $50 $51 $52 $53 $54 $55 $56 "
    "$57 $58 $59 $60 $61 $62 $63 $64";

}  // namespace

std::vector<Command> cpu_commands() {
  return {
      {"cpu reset", "cpu_reset", "", 0, 0, "cpu reset", false, true, cpu_reset_run,
       "power and reset the CPU card; prints its answer to reset"},
      {"cpu apdu", "cpu_transmit", kApduLayout, 1, kMostApduWords, "cpu apdu HEX... | @FILE [--wait[=S]]", false, true,
       cpu_apdu_run,
       "send APDUs to the CPU card (T=1), from the words or a file (@- standard input), one a line; prints each "
       "reply's data and SW with its meaning; --wait waits for a card first (60 s, or S)"},
      {"cpu raw", "cpu_comres", "$1", 1, 1, "cpu raw HEX", false, true, cpu_raw_run,
       "send command bytes to the CPU card as they are; prints the reply"},
      {"cpu speed", "set_card_baud", "0 $1", 1, 1, "cpu speed VALUE", false, true, nullptr,
       "set the CPU card's line speed code"},
      {"sam reset", "sam_reset", "", 0, 0, "sam reset", false, true, sam_reset_run,
       "reset the SAM in the selected socket; prints its answer to reset"},
      {"sam apdu", "sam_transmit", kApduLayout, 1, kMostApduWords, "sam apdu HEX... | @FILE [--wait[=S]]", false, true,
       sam_apdu_run,
       "send APDUs to the SAM (T=1), as cpu apdu does"},
      {"sam select", "sam_select", "$1", 1, 1, "sam select N", false, true, nullptr,
       "choose SAM socket N"},
      {"sam on", "sam_power_on", "", 0, 0, "sam on", false, true, nullptr, "power the SAM on"},
      {"sam off", "sam_power_down", "", 0, 0, "sam off", false, true, nullptr, "power the SAM off"},
      {"sam speed", "set_card_baud", "1 $1", 1, 1, "sam speed VALUE", false, true, nullptr,
       "set the SAM's line speed code"},
      {"des enc", "DES_Encrypt", "$1 $2", 2, 2, "des enc KEY HEX", false, false, des_enc_run,
       "encrypt with DES (8-byte key) or triple DES (16-byte key); no reader needed"},
      {"des dec", "DES_Decrypt", "$1 $2", 2, 2, "des dec KEY HEX", false, false, des_dec_run,
       "decrypt with DES (8-byte key) or triple DES (16-byte key); no reader needed"},
  };
}

}  // namespace ktic::tool
