// SLE4404 and SLE4406 card models (card types 0x7A and 0x7B).
//
// Choices (besides those of security_model.h):
//
// SLE4404 (52 bytes)
// - Map: 0-1 manufacturer code B7 A0 (never changes), 2-7 issuer area,
//   8-9 user code, 10 its error counter (bits 4-7: 4 tries), 11-13 memo,
//   14 flags (bit 7 PR, bit 6 RD), 15-39 application zone, 40-43 erase
//   code, 44-51 erase counter (64 bits). A fresh card holds FF everywhere
//   but the manufacturer code: user code FF FF, erase code FF FF FF FF.
// - Bits are written from 1 to 0 only (a write stores old AND data, and says
//   nothing about bits it could not set); an erase sets whole bytes to FF.
// - Every write and erase needs the user code presented. Never changed by
//   the host: the manufacturer code, the error counter and the erase
//   counter (0x90). The user code and the erase code read 00 until the user
//   code (or, for the erase code, the erase code) has been presented; with
//   the RD flag at 0 the application zone reads 00 until the user code has
//   been presented; with the PR flag at 0 it takes no write (0x90).
// - Personalised (0x71, which needs the user code; for good) or with the
//   fuse simulated (0x80 with FF, until 0x80 with 00 or the contacts go
//   off): the issuer area no longer changes (0x90); erasing the flags byte
//   or the application zone needs the erase code presented as well (0x97);
//   and every erase-code presentation first spends a bit of the erase
//   counter (none left: 0x96). Before that the erase counter is not used.
//
// SLE4406 (13 bytes)
// - Map: 0-2 identification 98 20 FF (never changes), 3-7 issuer area,
//   8 control byte (bit 7 = 1: not yet personalised), 9 error counter (3
//   tries: 07 fresh), 10-12 transport code (FF FF FF fresh). A fresh card
//   holds FF elsewhere.
// - Before personalisation bytes are updated whole, and every change needs
//   the transport code presented; the code reads 00 00 00 until then; the
//   counter byte is never written by the host. Clearing bit 7 of byte 8
//   personalises the card.
// - After personalisation the code no longer applies (0x64 answers 0x93) and
//   bytes 8-12 are a counter of five stages: a write clears bits only (no
//   code needed), bytes 0-7 no longer change (0x90), and 0x70 at address a
//   (9-12) reloads stage a: it clears one bit of byte a - 1 (for byte 8
//   one of bits 0-6) and sets byte a to FF; with no bit left above, or at
//   any other address, 0x90. Before personalisation 0x70 answers 0x90.
#include <cstring>

#include "cards/security_facts.h"
#include "cards/security_model.h"

namespace ktic::sim {

namespace {

namespace s4 = facts::sle4404;
namespace s6 = facts::sle4406;

// ---- SLE4404 -------------------------------------------------------------

std::vector<uint8_t> fresh_4404() {
  std::vector<uint8_t> m(s4::kSize, 0xFF);
  m[0] = s4::kId[0];
  m[1] = s4::kId[1];
  return m;
}

class Sle4404Card final : public FusibleCard {
 public:
  Sle4404Card() : FusibleCard(fresh_4404()) {}
  std::string kind() const override { return "sle4404"; }

 protected:
  bool answers(const Request &req) const override { return req.type == byte(s4::kType); }

  void drop_rights() override {
    user_ = erase_ = false;
    end_simulation();
  }

  bool visible(unsigned a) const override {
    if (a >= s4::kCodeAddr && a < s4::kCodeAddr + s4::kCodeSize) return user_;
    if (a >= s4::kEraseCodeAddr && a < s4::kEraseCodeAddr + s4::kEraseCodeSize) return user_ || erase_;
    if (a >= s4::kAppAddr && a < s4::kAppEnd) return user_ || (mem_[s4::kFlagsAddr] & facts::kFlagRd);
    return true;
  }

  Reply serve(const Request &req) override {
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::Read:
        return read(req, s4::kSize);
      case Cmd::Write:
        return write(req);
      case Cmd::Erase:
        return erase(req);
      case Cmd::CompareSc: {
        bool ok = false;
        const uint8_t st = present(user_slot(), req.data.data(), req.n, ok);
        if (st != status::kLength) user_ = ok;
        return status(st);
      }
      case Cmd::CompareEsc:
        return compare_erase_code(req);
      case Cmd::FakeFuse:
        return fake_fuse(req);
      case Cmd::Personalise4404:
        return personalise(req, user_, closed(user_slot()));
      default:
        return status(status::kUnknown);
    }
  }

 private:
  CodeSlot user_slot() const { return CodeSlot{s4::kCodeAddr, s4::kCodeSize, int(s4::kCounterAddr), s4::kCounterMask}; }

  // Bytes the host never changes.
  static bool fixed(unsigned a) {
    return a < 2 || a == s4::kCounterAddr ||
           (a >= s4::kEraseCounterAddr && a < s4::kEraseCounterAddr + s4::kEraseCounterSize);
  }
  bool issuer(unsigned a) const { return a >= 2 && a < s4::kCodeAddr; }

  Reply write(const Request &req) {
    if (uint8_t s = check_write(req, s4::kSize)) return status(s);
    const unsigned a = address(req);
    for (unsigned i = 0; i < req.n; ++i) {
      const unsigned at = a + i;
      if ((mem_[at] & req.data[i]) == mem_[at]) continue;
      if (fixed(at) || (issuer(at) && fused())) return status(status::kAddress);
      if (!user_) return status(closed(user_slot()));
      if (at >= s4::kAppAddr && at < s4::kAppEnd && !(mem_[s4::kFlagsAddr] & facts::kFlagPr))
        return status(status::kAddress);
    }
    for (unsigned i = 0; i < req.n; ++i) store(a + i, static_cast<uint8_t>(mem_[a + i] & req.data[i]));
    return status(status::kOk);
  }

  Reply erase(const Request &req) {
    unsigned n = 0;
    if (uint8_t s = check_erase(req, s4::kSize, n)) return status(s);
    const unsigned a = address(req);
    for (unsigned at = a; at < a + n; ++at) {
      if (mem_[at] == 0xFF) continue;
      if (fixed(at) || (issuer(at) && fused())) return status(status::kAddress);
      if (!user_) return status(closed(user_slot()));
      if (at >= s4::kFlagsAddr && at < s4::kAppEnd && fused() && !erase_) return status(card_status::kNotPresented);
    }
    for (unsigned at = a; at < a + n; ++at) store(at, 0xFF);
    return status(status::kOk);
  }

  Reply compare_erase_code(const Request &req) {
    if (req.n != s4::kEraseCodeSize) return status(status::kLength);
    if (fused() && !spend(s4::kEraseCounterAddr, s4::kEraseCounterSize)) return status(card_status::kLocked);
    erase_ = std::memcmp(req.data.data(), mem_.data() + s4::kEraseCodeAddr, s4::kEraseCodeSize) == 0;
    return status(erase_ ? status::kOk : card_status::kWrongCode);
  }

  bool user_ = false, erase_ = false;
};

// ---- SLE4406 -------------------------------------------------------------

std::vector<uint8_t> fresh_4406() {
  std::vector<uint8_t> m(s6::kSize, 0xFF);
  m[0] = s6::kIdPair[0];
  m[1] = s6::kIdPair[1];
  m[s6::kCounterAddr] = 0x07;
  return m;
}

class Sle4406Card final : public SecurityCard {
 public:
  Sle4406Card() : SecurityCard(fresh_4406()) {}
  std::string kind() const override { return "sle4406"; }

 protected:
  bool answers(const Request &req) const override { return req.type == byte(s6::kType); }

  void drop_rights() override { open_ = false; }

  bool visible(unsigned a) const override { return a < s6::kCodeAddr || open_ || personalised(); }

  Reply serve(const Request &req) override {
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::Read:
        return read(req, s6::kSize);
      case Cmd::Write:
        return write(req);
      case Cmd::Sle4406Single:
        return reload(req);
      case Cmd::CompareSc: {
        if (personalised()) return status(card_status::kNoAnswer);
        bool ok = false;
        const uint8_t st = present(slot(), req.data.data(), req.n, ok);
        if (st != status::kLength) open_ = ok;
        return status(st);
      }
      default:
        break;
    }
    return status(status::kUnknown);
  }

 private:
  CodeSlot slot() const { return CodeSlot{s6::kCodeAddr, s6::kCodeSize, int(s6::kCounterAddr), 0x07}; }
  bool personalised() const { return !(mem_[s6::kControlAddr] & 0x80); }

  Reply write(const Request &req) {
    if (uint8_t s = check_write(req, s6::kSize)) return status(s);
    const unsigned a = address(req);
    const bool counting = personalised();
    for (unsigned i = 0; i < req.n; ++i) {
      const unsigned at = a + i;
      const uint8_t now = counting ? static_cast<uint8_t>(mem_[at] & req.data[i]) : req.data[i];
      if (now == mem_[at]) continue;
      if (at < 3 || (counting && at < s6::kControlAddr) || (!counting && at == s6::kCounterAddr))
        return status(status::kAddress);
      if (!counting && !open_) return status(closed(slot()));
    }
    for (unsigned i = 0; i < req.n; ++i)
      store(a + i, counting ? static_cast<uint8_t>(mem_[a + i] & req.data[i]) : req.data[i]);
    return status(status::kOk);
  }

  Reply reload(const Request &req) {
    if (req.n != 0) return status(status::kLength);
    const unsigned a = req.param & 0xFF;
    if (!personalised() || a <= s6::kControlAddr || a >= s6::kSize) return status(status::kAddress);
    const unsigned above = a - 1;
    const uint8_t bits = above == s6::kControlAddr ? 0x7F : 0xFF;
    if (!(mem_[above] & bits)) return status(status::kAddress);
    uint8_t bit = 0x80;
    while (!(mem_[above] & bits & bit)) bit >>= 1;
    store(above, static_cast<uint8_t>(mem_[above] & ~bit));
    store(a, 0xFF);
    return status(status::kOk);
  }

  bool open_ = false;
};

}  // namespace

std::unique_ptr<CardModel> make_sle4404() { return std::make_unique<Sle4404Card>(); }
std::unique_ptr<CardModel> make_sle4406() { return std::make_unique<Sle4406Card>(); }

}  // namespace ktic::sim
