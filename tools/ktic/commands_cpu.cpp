// The tool's microprocessor-card, SAM and DES commands. Most of
// them shape what they print themselves (Runner in commands.h): an APDU is
// wrapped in a T=1 block and its reply split into data and status word, an
// answer to reset is cut to the length its own bytes announce, a 16-byte
// DES key runs triple DES.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "calls/calls.h"
#include "ktic.h"
#include "link/reader_status.h"
#include "tools/ktic/commands.h"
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
    std::printf("%s}\n", s.c_str());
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
  return show_atr(c, "sam_reset", rc, atr);
}

// An APDU in an information block (NAD 0, PCB 0); the merged reply split into
// its data and SW1 SW2.
long long apdu_run(RunContext &c, const std::vector<std::string> &words, bool sam) {
  Bytes apdu;
  if (!parse_hex_word(c, words.at(0), apdu)) return 0;
  if (apdu.size() < 4 || apdu.size() > 246) {
    c.usage_error = "an APDU is 4 to 246 bytes";
    return 0;
  }
  // NAD, PCB, LEN, the APDU and the check byte.
  Bytes block(apdu.size() + 4, 0);
  block[2] = static_cast<uint8_t>(apdu.size());
  std::copy(apdu.begin(), apdu.end(), block.begin() + 3);
  uint8_t lrc = 0;
  for (size_t i = 0; i + 1 < block.size(); ++i) lrc ^= block[i];
  block.back() = lrc;
  Bytes reply(KT_T1_REPLY_MAX, 0);
  const kt_int len = static_cast<kt_int>(block.size());
  auto send = [&] {
    return sam ? sam_protocol(c.dev, len, block.data(), reply.data())
               : cpu_protocol(c.dev, len, block.data(), reply.data());
  };
  int rc = send();
  // A card (or SAM) that has not been reset answers "not reset": reset it
  // once, say so, and send the APDU again.
  if (rc == -reader_status::kNoAnswer) {
    Bytes atr(KT_ATR_MAX, 0);
    kt_int count = 0;
    const int reset = sam ? sam_reset(c.dev, &count, atr.data()) : cpu_reset(c.dev, atr.data());
    if (reset != 0) return rc;
    if (!sam) record_call(c, "cpu_reset", {});
    atr.resize(sam ? size_t(count) : calls::atr_length(atr.data(), atr.size()));
    std::fprintf(stderr, "ktic: the %s had not been reset: reset it, answer to reset %s\n", sam ? "SAM" : "card",
                 hex(atr).c_str());
    rc = send();
  }
  if (rc != 0) return rc;
  if (!sam) record_call(c, "cpu_protocol", {len}, block);
  const Bytes inf(reply.begin() + 3, reply.begin() + 3 + reply[2]);
  const Bytes data(inf.begin(), inf.size() >= 2 ? inf.end() - 2 : inf.begin());
  const Bytes sw(inf.size() >= 2 ? inf.end() - 2 : inf.end(), inf.end());
  std::vector<std::string> lines;
  if (!data.empty()) lines.push_back(hex(data));
  lines.push_back("SW " + hex(sw, ""));
  print(c, sam ? "sam_protocol" : "cpu_protocol", rc, lines, {{"data", quoted_hex(data)}, {"sw", quoted_hex(sw)}});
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

}  // namespace

std::vector<Command> cpu_commands() {
  return {
      {"cpu reset", "cpu_reset", "", 0, 0, "cpu reset", false, true, cpu_reset_run,
       "power and reset the CPU card; prints its answer to reset"},
      {"cpu apdu", "cpu_protocol", "$1", 1, 1, "cpu apdu HEX", false, true, cpu_apdu_run,
       "send an APDU to the CPU card (T=1); prints the reply's data and SW"},
      {"cpu raw", "cpu_comres", "$1", 1, 1, "cpu raw HEX", false, true, cpu_raw_run,
       "send command bytes to the CPU card as they are; prints the reply"},
      {"cpu speed", "set_card_baud", "0 $1", 1, 1, "cpu speed VALUE", false, true, nullptr,
       "set the CPU card's line speed code"},
      {"sam reset", "sam_reset", "", 0, 0, "sam reset", false, true, sam_reset_run,
       "reset the SAM in the selected socket; prints its answer to reset"},
      {"sam apdu", "sam_protocol", "$1", 1, 1, "sam apdu HEX", false, true, sam_apdu_run,
       "send an APDU to the SAM (T=1); prints the reply's data and SW"},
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
