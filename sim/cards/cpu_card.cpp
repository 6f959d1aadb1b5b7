/*
 * Simulates a microprocessor card whose answers come from a script: an ATR, a few settings, and
 * rules that map a command to a response. Script::parse turns the script text into a Script, and
 * ScriptedCard answers with it. A bare APDU is matched against the rules. Long data is split into
 * chunks, announced by 61xx and fetched with GET RESPONSE. A frame shaped like a T=1 block goes
 * through the block protocol first: chaining, R-block repeats, S-blocks, waiting-time requests and
 * one optionally corrupted block. CpuCard maps reader requests to reset, exchange and baud; a
 * reset must come before any exchange, and power-off or a new script deactivates the card.
 */
#include "cards/cpu_card.h"

#include <algorithm>
#include <sstream>

#include "base/hex.h"
#include "link/protocol.h"
#include "status.h"
#include "text_file.h"

namespace ktic::sim {

namespace {

// INS of GET RESPONSE, which fetches data held back after a 61xx.
constexpr uint8_t kGetResponseIns = 0xC0;
// Upper bound for the script's chunk line.
constexpr unsigned kMaxChunk = 65536;
// A rule's response is up to 65536 data bytes plus SW1 SW2.
constexpr size_t kMaxRuleResponse = 65536 + 2;

// The block protocol (ISO/IEC 7816-3 T=1).
constexpr uint8_t kSeqI = 0x40, kMore = 0x20, kR = 0x80, kSeqR = 0x10, kS = 0xC0, kSResponse = 0x20;
// Error codes in the low bits of an R-block's PCB: 1 for a bad check byte, 2 for any other error.
constexpr uint8_t kRCheckError = 0x01, kROtherError = 0x02;
// S-block types, taken from the two low bits of the PCB.
enum : uint8_t { kResynch = 0, kIfs = 1, kAbort = 2, kWtx = 3 };
// IFS used until S(IFS) changes IFSD, and for IFSC when the ATR carries no TA for it.
constexpr size_t kDefaultIfs = 32;

Bytes sw(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }

// Serves as both the T=1 LRC and the ATR's TCK; over a whole block, LRC included, it gives 0 when
// the check holds.
uint8_t xor_of(const uint8_t *p, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

// Hex in a script may hold blanks anywhere.
bool parse_hex(const std::string &s, Bytes &out) { return base::parse_hex(s, out, base::HexBlanks::Anywhere); }

std::string hex(const Bytes &b) { return base::to_hex(b, base::HexCase::Upper, " "); }

std::string trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Decimal only; fails on empty text, trailing characters or a value outside lo..hi.
bool number(const std::string &text, long lo, long hi, long &out) {
  const std::string v = trim(text);
  char *end = nullptr;
  out = std::strtol(v.c_str(), &end, 10);
  return !v.empty() && !*end && out >= lo && out <= hi;
}

// An APDU taken apart: header and data (what rules match), and Le.
struct Apdu {
  Bytes key;
  bool has_le = false;
  size_t le = 0;  // 0 in the APDU means 256
  bool ok = false;
};

// Example: 00 B0 00 00 10 gives a 4-byte key with Le 16. 00 A4 00 00 02 3F 00 has 5+Lc bytes, so
// the key is all of it and there is no Le. 00 20 00 00 01 AA 08 has 6+Lc bytes, so the last byte
// is Le 8. Any other length is not ok.
Apdu split(const Bytes &c) {
  Apdu a;
  if (c.size() < 4) return a;
  a.ok = true;
  if (c.size() == 4) {
    a.key = c;
  } else if (c.size() == 5) {
    a.key.assign(c.begin(), c.begin() + 4);
    a.has_le = true;
    a.le = c[4] ? c[4] : 256;
  } else {
    const size_t lc = c[4];
    if (c.size() == 5 + lc) {
      a.key = c;
    } else if (c.size() == 6 + lc) {
      a.key.assign(c.begin(), c.end() - 1);
      a.has_le = true;
      a.le = c.back() ? c.back() : 256;
    } else {
      a.ok = false;
    }
  }
  return a;
}

}  // namespace

// Builds into a local Script and moves it into out only on success, so a failed parse leaves out
// as it was.
bool Script::parse(const std::string &text, Script &out, std::string *error) {
  Script s;
  std::istringstream in(text);
  std::string line;
  // 0 means no ifsc line; it is applied after the loop because the atr line may come later.
  int ifsc = 0;
  auto fail = [&](int n, const std::string &why) {
    if (error) *error = "script line " + std::to_string(n) + ": " + why;
    return false;
  };
  for (int n = 1; std::getline(in, line); ++n) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    if (line.rfind("atr", 0) == 0 && line.find("=>") == std::string::npos) {
      if (!parse_hex(line.substr(3), s.atr) || s.atr.empty() || s.atr.size() > 33)
        return fail(n, "atr takes 1 to 33 hex bytes");
    } else if (line.rfind("chunk", 0) == 0) {
      long c = 0;
      if (!number(line.substr(5), 1, kMaxChunk, c)) return fail(n, "chunk takes 1 to 65536");
      s.chunk = static_cast<unsigned>(c);
    } else if (line.rfind("ifsc", 0) == 0) {
      long c = 0;
      if (!number(line.substr(4), 1, 254, c)) return fail(n, "ifsc takes 1 to 254");
      ifsc = static_cast<int>(c);
    } else if (line.rfind("wtx", 0) == 0) {
      // The factor is optional and defaults to 1; a third word fails.
      std::istringstream w(line.substr(3));
      std::string count, factor = "1", extra;
      w >> count >> factor >> extra;
      long c = 0, f = 0;
      if (!extra.empty() || !number(count, 0, 100000, c) || !number(factor, 1, 255, f))
        return fail(n, "wtx takes a count (0 to 100000) and a factor (1 to 255)");
      s.wtx = static_cast<unsigned>(c);
      s.wtx_factor = static_cast<uint8_t>(f);
    } else if (line.rfind("garble", 0) == 0) {
      long c = 0;
      if (!number(line.substr(6), 1, 1000000, c)) return fail(n, "garble takes a block number from 1");
      s.garble = static_cast<unsigned>(c);
    } else {
      const size_t arrow = line.find("=>");
      if (arrow == std::string::npos) return fail(n, "expected COMMAND => RESPONSE");
      Bytes cmd, resp;
      if (!parse_hex(line.substr(0, arrow), cmd) || !parse_hex(line.substr(arrow + 2), resp))
        return fail(n, "bad hex");
      const Apdu a = split(cmd);
      // A header with an Lc of 0 (and an Le) is no short APDU: written back
      // it would read as a header with an Le.
      if (!a.ok || a.key.size() == 5) return fail(n, "the command is not an APDU");
      if (resp.size() < 2 || resp.size() > kMaxRuleResponse)
        return fail(n, "the response is data (at most 65536 bytes) and SW1 SW2");
      s.rules.push_back({a.key, resp});
    }
  }
  if (s.atr.empty()) return fail(0, "no atr line");
  if (ifsc) {
    const size_t at = atr_ifsc_at(s.atr);
    if (!at) return fail(0, "ifsc needs a TA in the atr's first T=1 group (as 3B 8x 81 31 TA TB ... has)");
    s.atr[at] = static_cast<uint8_t>(ifsc);
    // Zeroing the old TCK first means the XOR over T0..end equals the XOR over T0 up to the byte
    // before it.
    s.atr.back() = 0;
    s.atr.back() = xor_of(s.atr.data() + 1, s.atr.size() - 1);
  }
  out = std::move(s);
  return true;
}

// No ifsc line is written because that value already sits in the ATR bytes.
std::string Script::text() const {
  std::string t = "atr " + hex(atr) + "\nchunk " + std::to_string(chunk) + "\n";
  if (wtx) t += "wtx " + std::to_string(wtx) + " " + std::to_string(wtx_factor) + "\n";
  if (garble) t += "garble " + std::to_string(garble) + "\n";
  for (const Rule &r : rules) t += hex(r.command) + " => " + hex(r.response) + "\n";
  return t;
}

// Example: t1_atr("KTIC", x) gives 3B 84 81 31 x 45 4B 54 49 43 TCK.
Bytes t1_atr(const std::string &historical, uint8_t ifsc) {
  // TS, T0 (TD1 follows, K historical bytes), TD1 (T=1, TD2 follows), TD2
  // (T=1, TA3 and TB3 follow), TA3 = IFSC, TB3 = waiting times, the
  // historical bytes, TCK (T0 to it XOR to 0).
  Bytes a = {0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x81, 0x31, ifsc, 0x45};
  for (char c : historical) a.push_back(static_cast<uint8_t>(c));
  a.push_back(xor_of(a.data() + 1, a.size() - 1));
  return a;
}

// Walks the interface bytes group by group; bits 4-7 of T0 and of each TD flag TA, TB, TC, TD. The
// first group that follows a TD2 or later naming T=1 is checked for a TA. For t1_atr's layout this
// returns 4. A result of 0 means none, since index 0 is TS.
size_t atr_ifsc_at(const Bytes &a) {
  if (a.size() < 2) return 0;
  size_t pos = 2;
  unsigned y = a[1] >> 4;
  bool t1_group = false;
  for (unsigned i = 1;; ++i) {
    const size_t ta = pos;
    pos += (y & 1) + ((y >> 1) & 1) + ((y >> 2) & 1);
    if (t1_group) return (y & 1) && ta < a.size() ? ta : 0;
    if (!(y & 8) || pos >= a.size()) return 0;
    const uint8_t td = a[pos++];
    y = td >> 4;
    t1_group = i >= 2 && (td & 0x0F) == 1;
  }
}

// Deactivating makes the host reset to see the new ATR; blocks_sent_ restarts so garble counts
// from this script.
void ScriptedCard::set_script(Script s) {
  script_ = std::move(s);
  blocks_sent_ = 0;
  deactivate();
}

// ifsc_ is kept: it comes from the ATR at reset.
void ScriptedCard::restart_blocks() {
  ns_ = expect_ = false;
  ifsd_ = kDefaultIfs;
  chain_in_.clear();
  out_.clear();
  sending_ = false;
  wtx_left_ = 0;
}

// Dropping last_ means that after a reset an R-block cannot bring back a block from before it.
void ScriptedCard::deactivate() {
  active_ = false;
  waiting_.clear();
  waiting_sw_.clear();
  restart_blocks();
  last_.clear();
}

Bytes ScriptedCard::reset() {
  deactivate();
  active_ = true;
  const size_t at = atr_ifsc_at(script_.atr);
  ifsc_ = at ? script_.atr[at] : kDefaultIfs;
  return script_.atr;
}

// Gives at most le_or_all bytes of data (all of them when it is 0), at most
// a chunk at a time; the rest waits, announced by 61xx.
Bytes ScriptedCard::give(Bytes data, const Bytes &sw_last, size_t le_or_all) {
  // Example with chunk 32 and 45 data bytes: this sends 32 bytes plus 61 0D and keeps 13 bytes and
  // the final status word. GET RESPONSE with Le 0D then gives the 13 bytes plus 90 00. data is
  // taken by value because waiting_ itself is passed in and reassigned below.
  size_t n = le_or_all ? le_or_all : data.size();
  if (n > script_.chunk) n = script_.chunk;
  Bytes out(data.begin(), data.begin() + static_cast<long>(n));
  waiting_.assign(data.begin() + static_cast<long>(n), data.end());
  if (waiting_.empty()) {
    out.insert(out.end(), sw_last.begin(), sw_last.end());
    waiting_sw_.clear();
  } else {
    waiting_sw_ = sw_last;
    out.push_back(0x61);
    out.push_back(static_cast<uint8_t>(waiting_.size()));
  }
  return out;
}

// handler_, when set, replaces the script entirely.
Bytes ScriptedCard::apdu(const Bytes &command) {
  if (handler_) return handler_(command);
  const Apdu a = split(command);
  if (!a.ok) return sw(0x67, 0x00);
  // Only a header plus Le counts as GET RESPONSE. Le larger than what waits gives 6Cxx; a smaller
  // Le leaves the rest waiting behind a new 61xx.
  if (a.key[1] == kGetResponseIns && a.key.size() == 4) {
    if (waiting_.empty()) return sw(0x69, 0x85);
    if (!a.has_le) return sw(0x67, 0x00);
    if (a.le > waiting_.size()) return sw(0x6C, static_cast<uint8_t>(waiting_.size()));
    return give(waiting_, waiting_sw_, a.le);
  }
  // Any other command discards data still waiting.
  waiting_.clear();
  waiting_sw_.clear();
  // The key must equal header and data exactly; the first matching rule wins.
  for (const Script::Rule &r : script_.rules) {
    if (r.command != a.key) continue;
    const Bytes data(r.response.begin(), r.response.end() - 2);
    const Bytes last(r.response.end() - 2, r.response.end());
    if (data.empty()) return last;
    if (!a.has_le) {
      waiting_ = data;
      waiting_sw_ = last;
      return sw(0x61, static_cast<uint8_t>(data.size()));
    }
    // Example: GET DATA with Le 00 against 45 bytes gives 6C 2D, and with Le 2D it gives 32 bytes
    // plus 61 0D.
    const bool all = a.le == 256 && data.size() > 256;  // Le 0 takes what there is
    if (a.le != data.size() && !all) return sw(0x6C, static_cast<uint8_t>(data.size()));
    return give(data, last, 0);
  }
  // No rule matched: INS not supported.
  return sw(0x6D, 0x00);
}

// last_ is saved before the garble flip, so a repeat of this block goes out intact; garble N
// corrupts the Nth block sent since set_script.
Bytes ScriptedCard::send(uint8_t pcb, const Bytes &inf) {
  Bytes b = {nad_, pcb, static_cast<uint8_t>(inf.size())};
  b.insert(b.end(), inf.begin(), inf.end());
  b.push_back(xor_of(b.data(), b.size()));
  last_ = b;
  if (++blocks_sent_ == script_.garble) b.back() ^= 0xFF;
  return b;
}

// N(R) names the I-block the card expects next from the host.
Bytes ScriptedCard::ask_again(uint8_t error) {
  return send(static_cast<uint8_t>(kR | (expect_ ? kSeqR : 0) | error), {});
}

// The next block of the reply: at most IFSD bytes, M set while more follow.
Bytes ScriptedCard::next_reply_block() {
  // Example with IFSD 32 and 45 bytes queued: the first block carries 32 bytes with M set; once
  // the host acknowledges it, the last 13 go out without M.
  const size_t k = std::min(out_.size(), ifsd_);
  const Bytes inf(out_.begin(), out_.begin() + static_cast<long>(k));
  out_.erase(out_.begin(), out_.begin() + static_cast<long>(k));
  sending_ = !out_.empty();
  const uint8_t pcb = static_cast<uint8_t>((ns_ ? kSeqI : 0) | (sending_ ? kMore : 0));
  ns_ = !ns_;
  return send(pcb, inf);
}

// The reply is ready: first the waiting-time requests the script asks for.
Bytes ScriptedCard::answer_or_wait() {
  if (wtx_left_ > 0) {
    --wtx_left_;
    return send(static_cast<uint8_t>(kS | kWtx), {script_.wtx_factor});
  }
  return next_reply_block();
}

Bytes ScriptedCard::t1(const uint8_t *d, size_t n) {
  // Example: a host NAD of 12 becomes 21.
  nad_ = static_cast<uint8_t>((d[0] & 0x07) << 4 | (d[0] >> 4 & 0x07));  // the answer's NAD swaps SAD and DAD
  if (xor_of(d, n) != 0) return ask_again(kRCheckError);
  const uint8_t pcb = d[1];
  const Bytes inf(d + 3, d + n - 1);
  if ((pcb & 0x80) == 0) {
    // An I-block: the next of the host's, in its turn, within the IFSC.
    const bool seq = (pcb & kSeqI) != 0;
    // Refused: reserved bits set, out-of-turn N(S), more than IFSC bytes, or a reply or WTX still
    // pending.
    if ((pcb & 0x1F) || seq != expect_ || inf.size() > ifsc_ || sending_ || wtx_left_ || !out_.empty())
      return ask_again(kROtherError);
    if ((pcb & kMore) && inf.empty()) return ask_again(kROtherError);
    expect_ = !expect_;
    chain_in_.insert(chain_in_.end(), inf.begin(), inf.end());
    // Acknowledges the chained block by naming the next N(S) the card expects.
    if (pcb & kMore) return send(static_cast<uint8_t>(kR | (expect_ ? kSeqR : 0)), {});
    out_ = apdu(chain_in_);
    chain_in_.clear();
    // Every reply is preceded by the script's number of S(WTX) requests.
    wtx_left_ = script_.wtx;
    return answer_or_wait();
  }
  if ((pcb & 0xC0) == 0x80) {
    if (!inf.empty() || (pcb & 0x20)) return ask_again(kROtherError);
    const bool nr = (pcb & kSeqR) != 0;
    // During the card's chain, N(R) naming the card's next N(S) takes the
    // next block; anything else has the last block again.
    if (sending_ && nr == ns_) return next_reply_block();
    if (last_.empty()) return ask_again(kROtherError);
    const Bytes again = last_;
    // Resending rebuilds the block from last_ with a fresh LRC, and the resend also counts toward
    // blocks_sent_.
    return send(again[1], Bytes(again.begin() + 3, again.end() - 1));
  }
  // An S-block.
  const uint8_t type = pcb & 0x03;
  // Bits 2-4 of an S-block PCB must be 0.
  if (pcb & 0x1C) return ask_again(kROtherError);
  if (pcb & kSResponse) {
    // The one response the card waits for: to its own S(WTX request).
    const bool asked = last_.size() == 5 && last_[1] == (kS | kWtx);
    if (type == kWtx && asked && inf.size() == 1 && inf[0] == last_[3]) return answer_or_wait();
    return ask_again(kROtherError);
  }
  switch (type) {
    case kResynch:
      if (!inf.empty()) break;
      restart_blocks();
      return send(static_cast<uint8_t>(kS | kSResponse | kResynch), {});
    case kIfs:
      // IFSD is taken only in the range 1 to 254.
      if (inf.size() != 1 || inf[0] == 0 || inf[0] == 0xFF) break;
      ifsd_ = inf[0];
      return send(static_cast<uint8_t>(kS | kSResponse | kIfs), inf);
    case kAbort:
      if (!inf.empty()) break;
      chain_in_.clear();
      out_.clear();
      sending_ = false;
      wtx_left_ = 0;
      return send(static_cast<uint8_t>(kS | kSResponse | kAbort), {});
    default:
      break;
  }
  return ask_again(kROtherError);
}

Bytes ScriptedCard::exchange(const uint8_t *d, size_t n) {
  // A frame whose third byte equals its INF length (n - 4) is taken as a T=1 block; anything else
  // is a bare APDU.
  const bool t1_shape = n >= 4 && d[2] == n - 4;
  if (!t1_shape) return apdu(Bytes(d, d + n));
  return t1(d, n);
}

CpuCard::CpuCard() : card_(default_cpu_script()) {}

Reply CpuCard::handle(const Request &req) {
  if (req.type != byte(CardType::Cpu)) return Reply{cpu_status::kWrongCard, {}, false};
  switch (static_cast<Cmd>(req.cmd)) {
    case Cmd::CpuReset:
      return Reply{status::kOk, card_.reset(), false};
    case Cmd::CpuApdu:
      // Exchanges need a CpuReset since power-on or the last deactivation.
      if (!card_.active()) return Reply{cpu_status::kNotReset, {}, false};
      return Reply{status::kOk, card_.exchange(req.data.data(), req.n), false};
    case Cmd::CardBaud:
      if (req.n != 1) return Reply{status::kLength, {}, false};
      speed_ = req.data[0];
      return Reply{};
    default:
      return Reply{status::kUnknown, {}, false};
  }
}

void CpuCard::power(bool on) {
  // Power-on alone does not activate the card; the host must reset it.
  if (!on) card_.deactivate();
}

bool CpuCard::configure(const std::string &path, std::string *error) {
  Script s;
  // A failed load leaves the current script in place.
  if (!load_script(path, s, error)) return false;
  card_.set_script(std::move(s));
  return true;
}

bool load_script(const std::string &path, Script &out, std::string *error) {
  std::string text;
  if (!read_script_file("script", path, text, error)) return false;
  if (!Script::parse(text, out, error)) {
    // Puts the file's path in front of the parse error.
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

Script default_cpu_script() {
  Script s;
  s.atr = t1_atr("KTIC");
  s.chunk = 32;
  Bytes binary;
  for (int i = 0; i < 32; ++i) binary.push_back(static_cast<uint8_t>(i));
  binary.insert(binary.end(), {0x90, 0x00});
  Bytes data45;
  for (int i = 0; i < 45; ++i) data45.push_back(static_cast<uint8_t>(0xA0 + i));
  data45.insert(data45.end(), {0x90, 0x00});
  // GET DATA's 45 bytes exceed the 32-byte chunk and so exercise 61xx and GET RESPONSE, while READ
  // BINARY fits a chunk exactly.
  s.rules = {
      // SELECT the master file: its control information.
      {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
       {0x6F, 0x0A, 0x84, 0x02, 0x3F, 0x00, 0x85, 0x04, 0x00, 0x00, 0x10, 0x00, 0x90, 0x00}},
      // GET CHALLENGE: eight bytes.
      {{0x00, 0x84, 0x00, 0x00}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}},
      // READ BINARY: 32 bytes.
      {{0x00, 0xB0, 0x00, 0x00}, binary},
      // GET DATA: 45 bytes, more than one chunk.
      {{0x80, 0xCA, 0x9F, 0x7F}, data45},
      // VERIFY with the PIN 12 34 56.
      {{0x00, 0x20, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56}, {0x90, 0x00}},
  };
  return s;
}

Script default_sam_script() {
  Script s;
  s.atr = t1_atr("KSAM");
  s.chunk = 32;
  s.rules = {
      {{0x00, 0x84, 0x00, 0x00}, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x90, 0x00}},
      {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, {0x90, 0x00}},
  };
  return s;
}

std::unique_ptr<CardModel> make_cpu_card() { return std::make_unique<CpuCard>(); }

}  // namespace ktic::sim
