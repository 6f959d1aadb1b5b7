// SLE4428 and SLE4418 card models (card types 0x77 and 0x76).
//
// Choices (besides those of security_model.h):
// - A fresh card: bytes 0-3 92 23 10 91 (the identification bytes), 21-26
//   the card's own number 00 00 00 00 00 01, everything else FF; bytes 0-7
//   and 21-26 protected at the factory. SLE4428: error counter (1021) FF, 8
//   tries; code (1022-1023) FF FF. On the SLE4418, 1021-1023 are data.
// - Bytes are updated whole (the chip erases and writes as it needs). A
//   protected byte never changes again. SLE4428: every change, protecting
//   included, needs the code presented; the counter byte is never written
//   by the host (0x90), and the counter and code bytes cannot be protected
//   (0x90). The code reads 00 00 until it has been presented.
// - 0x6D writes the bytes and protects them. 0x6F protects each byte whose
//   data equal what it holds; a byte that differs stays writable and the
//   chip says nothing (status 0).
// - 0x6E reads up to 72 addresses, two bytes each: the data byte, then FF
//   for a writable byte or 00 for a protected one.
// - 0x67 reads the counter byte (a count of 1). The SLE4418 has neither
//   0x64 nor 0x67 (0x93).
#include <cstring>

#include "cards/security_facts.h"
#include "cards/security_model.h"

namespace ktic::sim {

namespace {

using namespace facts::sle4428;

std::vector<uint8_t> fresh() {
  std::vector<uint8_t> m(kSize, 0xFF);
  std::memcpy(m.data(), kId, sizeof kId);
  const uint8_t number[6] = {0, 0, 0, 0, 0, 1};
  std::memcpy(m.data() + 21, number, sizeof number);
  return m;
}

bool factory_protected(unsigned a) { return a < 8 || (a >= 21 && a <= 26); }

class Sle4428Card final : public SecurityCard {
 public:
  explicit Sle4428Card(bool with_code) : SecurityCard(fresh()), code_(with_code), writable_(kSize) {
    for (unsigned a = 0; a < kSize; ++a) writable_[a] = !factory_protected(a);
  }

  std::string kind() const override { return code_ ? "sle4428" : "sle4418"; }

 protected:
  bool answers(const Request &req) const override { return req.type == byte(code_ ? kType4428 : kType4418); }

  void drop_rights() override { open_ = false; }

  bool visible(unsigned a) const override { return !code_ || a < kCodeAddr || open_; }

  Reply serve(const Request &req) override {
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::Read:
        return read(req, kSize);
      case Cmd::Write:
      case Cmd::WriteProtectBit:
      case Cmd::Protect:
        return write(req);
      case Cmd::ReadProtectBits:
        return read_pairs(req);
      case Cmd::CompareSc:
        if (!code_) return status(card_status::kNoAnswer);
        return compare(req);
      case Cmd::ReadErrCounter:
        if (!code_) return status(card_status::kNoAnswer);
        if (req.n != 2 || count(req) != 1) return status(status::kLength);
        return Reply{status::kOk, {mem_[kCounterAddr]}, false};
      default:
        break;
    }
    return status(status::kUnknown);
  }

  void save_more(Blobs &b) const override { b["protection"] = writable_; }
  bool fits_more(const Blobs &b) const override { return blob(b, "protection", kSize) != nullptr; }
  bool load_more(const Blobs &b) override {
    writable_ = *blob(b, "protection", kSize);
    return true;
  }

 private:
  CodeSlot slot() const { return CodeSlot{kCodeAddr, kCodeSize, int(kCounterAddr), 0xFF}; }
  bool code_byte(unsigned a) const { return code_ && a >= kCounterAddr; }

  // 0x60 writes, 0x6D writes and protects, 0x6F protects what matches.
  Reply write(const Request &req) {
    if (uint8_t s = check_write(req, kSize)) return status(s);
    const Cmd cmd = static_cast<Cmd>(req.cmd);
    const unsigned a = address(req);
    if (code_ && !open_) {
      bool change = cmd != Cmd::Write;
      for (unsigned i = 0; i < req.n && !change; ++i) change = req.data[i] != mem_[a + i];
      if (change) return status(closed(slot()));
    }
    for (unsigned i = 0; i < req.n; ++i) {
      const unsigned at = a + i;
      const bool differs = req.data[i] != mem_[at];
      if (cmd != Cmd::Write && code_byte(at)) return status(status::kAddress);
      if (differs && cmd != Cmd::Protect && (!writable_[at] || (code_ && at == kCounterAddr)))
        return status(status::kAddress);
    }
    for (unsigned i = 0; i < req.n; ++i) {
      const unsigned at = a + i;
      if (cmd == Cmd::Protect) {
        if (req.data[i] == mem_[at] && !worn(at)) writable_[at] = 0;
        continue;
      }
      store(at, req.data[i]);
      if (cmd == Cmd::WriteProtectBit && !worn(at)) writable_[at] = 0;
    }
    return status(status::kOk);
  }

  Reply read_pairs(const Request &req) const {
    if (req.n != 2) return status(status::kLength);
    const unsigned a = address(req), n = count(req);
    if (a >= kSize) return status(status::kAddress);
    if (n == 0 || n > kPairPiece || n > kSize - a) return status(status::kLength);
    Reply r;
    for (unsigned i = a; i < a + n; ++i) {
      r.data.push_back(visible(i) ? mem_[i] : 0x00);
      r.data.push_back(writable_[i] ? 0xFF : 0x00);
    }
    return r;
  }

  Reply compare(const Request &req) {
    bool ok = false;
    const uint8_t st = present(slot(), req.data.data(), req.n, ok);
    if (st != status::kLength) open_ = ok;
    return status(st);
  }

  bool code_;
  bool open_ = false;
  std::vector<uint8_t> writable_;  // 1: the byte may change
};

}  // namespace

std::unique_ptr<CardModel> make_sle4428() { return std::make_unique<Sle4428Card>(true); }
std::unique_ptr<CardModel> make_sle4418() { return std::make_unique<Sle4428Card>(false); }

}  // namespace ktic::sim
