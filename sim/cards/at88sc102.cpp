// AT88SC101 and AT88SC102 card models (card types 0x71 and 0x72).
//
// Choices (besides those of security_model.h):
// - Maps (absolute addresses, the last byte of the parameter field; the
//   zone byte of a request is not needed to find a byte):
//     AT88SC102: 0-1 fabrication code 0F 0F, 2-9 issuer zone, 10-11 security
//     code, 12-13 its attempts counter (bits 4-7 of 12: 4 tries), 14-21
//     code-protected zone, zone 1 = 22 flags + 23-85 data + 86-91 erase
//     code (6 bytes), zone 2 = 92 flags + 93-155 data + 156-159 erase code
//     (4 bytes) + 160-175 erase counter (128 bits), 176-177 test zone.
//     AT88SC101: the same up to 21, then 22 flags + 23-149 data, 150-153
//     erase code, 154-169 erase counter, 170-171 test zone; its attempts
//     counter is the whole of byte 12 (8 tries).
//   Flags bytes: bit 7 PR (0: the zone takes no write), bit 6 RD (0: the
//   zone reads 00 until the security code has been presented).
// - A fresh card holds FF everywhere but the fabrication code and the
//   security code, which is the transport code F0 F0.
// - Bits are written from 1 to 0 only (a write stores old AND data, and says
//   nothing about bits it could not set); an erase sets whole bytes to FF.
// - Every write and erase needs the security code presented, except in the
//   test zone. Never changed by the host: the fabrication code (0x90), and
//   by erase the attempts counter and the erase counter (0x90). 0x60 does
//   not reach the code, counter and erase-code bytes (0x90); 0x66 does.
// - The security code, the code-protected zone and the erase codes read 00
//   until the security code has been presented.
// - Personalised (0x73 with the security code presented; for good) or with
//   the fuse simulated (0x80 with FF, until 0x80 with 00 or the contacts go
//   off): the issuer zone no longer changes (0x90), the erase codes read 00
//   whatever was presented, and erasing a zone's flags or data needs that
//   zone's erase code presented as well (0x97). Presenting the erase code of
//   a zone that has an erase counter then first spends one of its bits
//   (none left: 0x96). A wrong erase code answers 0x94; erase codes have no
//   attempts counter of their own.
#include <cstring>

#include "cards/security_facts.h"
#include "cards/security_model.h"

namespace ktic::sim {

namespace {

// One application zone: flags byte, data, erase code and (maybe) counter.
struct AppZone {
  unsigned flags;
  unsigned erase_code, erase_size;
  unsigned counter, counter_size;  // counter_size 0: none
};

struct Layout {
  const char *kind;
  CardType type;
  unsigned size;
  uint8_t counter_mask;
  unsigned zones;
  AppZone zone[2];  // application zones 1 and 2
  unsigned test;
};

constexpr unsigned kCode = 10, kCodeSize = 2, kCounter = 12, kCounterBytes = 2;
constexpr unsigned kIssuer = 2, kCpz = 14, kCpzEnd = 22;

constexpr Layout k101{"at88sc101", CardType::At88sc101, facts::at88sc101::kSize, 0xFF, 1,
                      {{22, 150, 4, 154, 16}, {}}, 170};
constexpr Layout k102{"at88sc102", CardType::At88sc102, facts::at88sc102::kSize, facts::at88sc102::kCounterMask, 2,
                      {{22, 86, 6, 0, 0}, {92, 156, 4, 160, 16}}, 176};

std::vector<uint8_t> fresh(const Layout &l) {
  std::vector<uint8_t> m(l.size, 0xFF);
  m[0] = m[1] = 0x0F;
  m[kCode] = m[kCode + 1] = 0xF0;
  return m;
}

class At88Card final : public FusibleCard {
 public:
  explicit At88Card(const Layout &l) : FusibleCard(fresh(l)), l_(l) {}
  std::string kind() const override { return l_.kind; }

 protected:
  bool answers(const Request &req) const override { return req.type == byte(l_.type); }

  void drop_rights() override {
    code_ = false;
    end_simulation();
    erase_[0] = erase_[1] = false;
  }

  bool visible(unsigned a) const override {
    if ((a >= kCode && a < kCode + kCodeSize) || (a >= kCpz && a < kCpzEnd)) return code_;
    for (unsigned z = 0; z < l_.zones; ++z) {
      const AppZone &Z = l_.zone[z];
      if (a >= Z.erase_code && a < Z.erase_code + Z.erase_size) return code_ && !fused();
      if (a > Z.flags && a < Z.erase_code) return code_ || (mem_[Z.flags] & facts::kFlagRd);
    }
    return true;
  }

  Reply serve(const Request &req) override {
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::Read:
        return read(req, l_.size);
      case Cmd::Write:
      case Cmd::WriteSc:
        return write(req);
      case Cmd::Erase:
        return erase(req);
      case Cmd::CompareSc: {
        bool ok = false;
        const uint8_t st = present(slot(), req.data.data(), req.n, ok);
        if (st != status::kLength) code_ = ok;
        return status(st);
      }
      case Cmd::CompareEsc:
        return compare_erase_code(req);
      case Cmd::FakeFuse:
        return fake_fuse(req);
      case Cmd::Personalise:
        return personalise(req, code_, closed(slot()));
      default:
        return status(status::kUnknown);
    }
  }

 private:
  enum class Kind { Fixed, Issuer, Secret, Counter, Cpz, Zone, Test };

  CodeSlot slot() const { return CodeSlot{kCode, kCodeSize, int(kCounter), l_.counter_mask}; }

  // What byte a is, and for a zone byte which zone (0 or 1).
  Kind kind_of(unsigned a, unsigned &zone) const {
    zone = 0;
    if (a < kIssuer) return Kind::Fixed;
    if (a < kCode) return Kind::Issuer;
    if (a < kCounter) return Kind::Secret;
    if (a < kCounter + kCounterBytes) return Kind::Counter;
    if (a < kCpzEnd) return Kind::Cpz;
    if (a >= l_.test) return Kind::Test;
    for (unsigned z = l_.zones; z-- > 0;) {
      const AppZone &Z = l_.zone[z];
      if (a < Z.flags) continue;
      zone = z;
      if (a < Z.erase_code) return Kind::Zone;
      if (a < Z.erase_code + Z.erase_size) return Kind::Secret;
      return Kind::Counter;
    }
    return Kind::Fixed;
  }

  Reply write(const Request &req) {
    if (uint8_t s = check_write(req, l_.size)) return status(s);
    const bool sc = req.cmd == byte(Cmd::WriteSc);
    const unsigned a = address(req);
    for (unsigned i = 0; i < req.n; ++i) {
      const unsigned at = a + i;
      if ((mem_[at] & req.data[i]) == mem_[at]) continue;
      unsigned z = 0;
      const Kind k = kind_of(at, z);
      if (k == Kind::Test) continue;
      if (k == Kind::Fixed || (k == Kind::Issuer && fused()) || ((k == Kind::Secret || k == Kind::Counter) && !sc))
        return status(status::kAddress);
      if (!code_) return status(closed(slot()));
      if (k == Kind::Zone && at != l_.zone[z].flags && !(mem_[l_.zone[z].flags] & facts::kFlagPr))
        return status(status::kAddress);
    }
    for (unsigned i = 0; i < req.n; ++i) store(a + i, static_cast<uint8_t>(mem_[a + i] & req.data[i]));
    return status(status::kOk);
  }

  Reply erase(const Request &req) {
    unsigned n = 0;
    if (uint8_t s = check_erase(req, l_.size, n)) return status(s);
    const unsigned a = address(req);
    for (unsigned at = a; at < a + n; ++at) {
      if (mem_[at] == 0xFF) continue;
      unsigned z = 0;
      const Kind k = kind_of(at, z);
      if (k == Kind::Test) continue;
      if (k == Kind::Fixed || k == Kind::Counter || (k == Kind::Issuer && fused())) return status(status::kAddress);
      if (!code_) return status(closed(slot()));
      if (k == Kind::Zone && fused() && !erase_[z]) return status(card_status::kNotPresented);
    }
    for (unsigned at = a; at < a + n; ++at) store(at, 0xFF);
    return status(status::kOk);
  }

  Reply compare_erase_code(const Request &req) {
    // The AT88SC102 names the zone in the request; the AT88SC101 has one.
    unsigned z = 0;
    if (l_.zones == 2) {
      const unsigned named = (req.param >> 16) & 0xFF;
      if (named != 1 && named != 2) return status(status::kAddress);
      z = named - 1;
    }
    const AppZone &Z = l_.zone[z];
    if (req.n != Z.erase_size) return status(status::kLength);
    if (fused() && Z.counter_size && !spend(Z.counter, Z.counter_size)) return status(card_status::kLocked);
    erase_[z] = std::memcmp(req.data.data(), mem_.data() + Z.erase_code, Z.erase_size) == 0;
    return status(erase_[z] ? status::kOk : card_status::kWrongCode);
  }

  const Layout &l_;
  bool code_ = false;
  bool erase_[2] = {false, false};
};

}  // namespace

std::unique_ptr<CardModel> make_at88sc101() { return std::make_unique<At88Card>(k101); }
std::unique_ptr<CardModel> make_at88sc102() { return std::make_unique<At88Card>(k102); }

}  // namespace ktic::sim
