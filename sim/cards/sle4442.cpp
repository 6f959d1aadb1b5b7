// SLE4442 and SLE4432 card models (card type 0x79).
//
// Choices (besides those of security_model.h):
// - A fresh card: bytes 0-3 A2 13 10 91 (the answer to reset), 4-5 FF,
//   6-7 81 15 (the identification bytes), the rest FF; bytes 0-7 protected
//   at the factory, 8-31 writable. SLE4442: error counter 07 (3 tries), code
//   FF FF FF.
// - Main memory bytes are updated whole (the chip erases and writes as it
//   needs). SLE4442: every change needs the code presented.
// - Protection memory reads as 4 bytes, the bit of address a being bit
//   7 - a % 8 of byte a / 8, 1 = writable. Protecting (0x75) compares each
//   data byte with the byte it protects; the chip clears the bit only when
//   they are equal and says nothing otherwise (status 0): the host finds out
//   by reading the bits back. A cleared bit never comes back. SLE4442: needs
//   the code presented (0x97).
// - Security memory (0x65 and 0x67 read the same 4 bytes; the count may be
//   1 to 4): the error counter, then the code, which reads 00 00 00 until it
//   has been presented. 0x66 changes the code; it needs the code presented.
// - The SLE4432 has no security memory: 0x64 to 0x67 answer 0x93.
#include <cstring>

#include "cards/security_facts.h"
#include "cards/security_model.h"

namespace ktic::sim {

namespace {

using namespace facts::sle4442;

constexpr unsigned kEc = kSize;  // memory index of the error counter; the code follows
constexpr uint8_t kEcMask = 0x07;

std::vector<uint8_t> fresh(bool with_code) {
  std::vector<uint8_t> m(kSize + (with_code ? kSecurityBytes : 0), 0xFF);
  const uint8_t head[8] = {0xA2, 0x13, 0x10, 0x91, 0xFF, 0xFF, kId[0], kId[1]};
  std::memcpy(m.data(), head, sizeof head);
  if (with_code) m[kEc] = kEcMask;
  return m;
}

class Sle4442Card final : public SecurityCard {
 public:
  explicit Sle4442Card(bool with_code) : SecurityCard(fresh(with_code)), code_(with_code) {
    for (unsigned a = 0; a < kGuarded; ++a) writable_[a] = a >= 8;
  }

  std::string kind() const override { return code_ ? "sle4442" : "sle4432"; }

 protected:
  bool answers(const Request &req) const override { return req.type == byte(kType); }

  void drop_rights() override { open_ = false; }

  bool visible(unsigned a) const override { return a <= kEc || open_; }

  Reply serve(const Request &req) override {
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::Read:
        return read(req, kSize);
      case Cmd::Write:
        return write(req);
      case Cmd::ReadProtection:
        return read_protection(req);
      case Cmd::WriteProtection:
        return protect(req);
      case Cmd::CompareSc:
      case Cmd::ReadSecurity:
      case Cmd::ReadErrCounter:
      case Cmd::WriteSc:
        if (!code_) return status(card_status::kNoAnswer);
        return security(req);
      default:
        return status(status::kUnknown);
    }
  }

  void save_more(Blobs &b) const override {
    std::vector<uint8_t> p(kGuarded);
    for (unsigned a = 0; a < kGuarded; ++a) p[a] = writable_[a];
    b["protection"] = p;
  }
  bool fits_more(const Blobs &b) const override { return blob(b, "protection", kGuarded) != nullptr; }
  bool load_more(const Blobs &b) override {
    const std::vector<uint8_t> &p = *blob(b, "protection", kGuarded);
    for (unsigned a = 0; a < kGuarded; ++a) writable_[a] = p[a] != 0;
    return true;
  }

 private:
  CodeSlot slot() const { return CodeSlot{kEc + 1, kCodeSize, int(kEc), kEcMask}; }

  // 0 when the code does not stand in the way of a change.
  uint8_t may_change() const { return !code_ || open_ ? status::kOk : closed(slot()); }

  Reply write(const Request &req) {
    if (uint8_t s = check_write(req, kSize)) return status(s);
    const unsigned a = address(req);
    for (unsigned i = 0; i < req.n; ++i) {
      if (req.data[i] == mem_[a + i]) continue;
      if (uint8_t s = may_change()) return status(s);
      if (a + i < kGuarded && !writable_[a + i]) return status(status::kAddress);
    }
    for (unsigned i = 0; i < req.n; ++i) store(a + i, req.data[i]);
    return status(status::kOk);
  }

  Reply read_protection(const Request &req) const {
    if (req.n != 2 || count(req) != kProtectionBytes) return status(status::kLength);
    Reply r;
    r.data.assign(kProtectionBytes, 0);
    for (unsigned a = 0; a < kGuarded; ++a)
      if (writable_[a]) r.data[prot_byte(a)] |= prot_mask(a);
    return r;
  }

  Reply protect(const Request &req) {
    const unsigned a = address(req);
    if (a >= kGuarded) return status(status::kAddress);
    if (req.n == 0 || req.n > kGuarded - a) return status(status::kLength);
    if (uint8_t s = may_change()) return status(s);
    for (unsigned i = 0; i < req.n; ++i)
      if (req.data[i] == mem_[a + i] && !worn(a + i)) writable_[a + i] = false;
    return status(status::kOk);
  }

  Reply security(const Request &req) {
    const CodeSlot s = slot();
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::CompareSc: {
        bool ok = false;
        const uint8_t st = present(s, req.data.data(), req.n, ok);
        if (st != status::kLength) open_ = ok;
        return status(st);
      }
      case Cmd::WriteSc: {
        if (req.n != kCodeSize) return status(status::kLength);
        if (uint8_t st = may_change()) return status(st);
        for (unsigned i = 0; i < kCodeSize; ++i) store(s.code + i, req.data[i]);
        return status(status::kOk);
      }
      default: {  // the two reads of the security memory
        if (req.n != 2 || count(req) < 1 || count(req) > kSecurityBytes) return status(status::kLength);
        Reply r;
        for (unsigned i = 0; i < count(req); ++i) r.data.push_back(visible(kEc + i) ? mem_[kEc + i] : 0x00);
        return r;
      }
    }
  }

  bool code_;
  bool open_ = false;  // the code has been presented
  bool writable_[kGuarded] = {};
};

}  // namespace

std::unique_ptr<CardModel> make_sle4442() { return std::make_unique<Sle4442Card>(true); }
std::unique_ptr<CardModel> make_sle4432() { return std::make_unique<Sle4442Card>(false); }

}  // namespace ktic::sim
