// AT88SC1604 and AT88SC1604B card models (card type 0x73; the variant byte,
// offset 5 of a request, is 00 for the AT88SC1604 and 0B for the B).
//
// Choices (besides those of security_model.h):
// - Maps (absolute addresses, offsets 7-8 of a request; the area byte is not
//   needed to find a byte): the areas, codes and counters of
//   lib/cards/security_facts.h. Area 0: 0-1 fabrication code (31 3A, or 72
//   55 on the B), 2-9 issuer zone, 10-11 the card's own security code
//   (zone 0) and 12 its attempts counter, 13-20 code-protected zone, then
//   the code, counter, erase code and erase counter of zone 1. Zones 1-4:
//   the first byte of their area is the zone's flags byte (bit 7 PR: 0 =
//   the zone takes no write; bit 6 RD: 0 = the zone reads 00 until its code
//   has been presented), then its data; the codes of zones 2-4 lie at the
//   end of the area before. The last bytes: the test zone (2005-2006, or
//   2038-2039 on the B) and, on the B, a manufacturer code (2040-2041).
// - A fresh card holds FF everywhere but the fabrication code and the
//   security codes of zones 0-4, which are the transport code F0 F0. Each
//   counter byte counts 8 tries. The security codes of zones 2-4 of the
//   AT88SC1604 have no attempts counter: a wrong one costs nothing.
// - Bits are written from 1 to 0 only (a write stores old AND data, and says
//   nothing about bits it could not set); an erase sets whole bytes to FF.
// - Rights: before personalisation the card's own code opens everything;
//   zone n's code opens zone n (its flags, data and codes). After
//   personalisation (0x73 with the card's own code presented, for good) or
//   with the fuse simulated (0x80 with FF, until 0x80 with 00 or the
//   contacts go off), each zone needs its own code, the issuer zone no
//   longer changes (0x90), and erasing a zone's flags or data needs the
//   zone's erase code presented as well (0x97).
// - Never changed by the host: the fabrication and manufacturer codes
//   (0x90), and by erase the counters. 0x60 does not reach codes and
//   counters (0x90); 0x66 does, with the rights of their zone. The test zone
//   is free to all.
// - Codes read 00 00 until their zone is open; the code-protected zone reads
//   00 until the card's own code has been presented.
// - 0x64 and 0x68 name the code by its absolute address; an address where
//   there is no such code: 0x90.
#include <cstring>

#include "cards/security_facts.h"
#include "cards/security_model.h"

namespace ktic::sim {

namespace {

using facts::at88sc1604::Chip;
namespace f = facts::at88sc1604;

enum class Kind : uint8_t { Fixed, Issuer, Cpz, Code, CodeCounter, Erase, EraseCounter, Flags, Data, Test };

struct Cell {
  Kind kind;
  uint8_t zone;
};

constexpr uint8_t kTransport = 0xF0;

class At88sc1604Card final : public FusibleCard {
 public:
  At88sc1604Card(const Chip &c, const char *kind) : FusibleCard(std::vector<uint8_t>(c.space, 0xFF)), c_(c), kind_(kind) {
    cells_.assign(c.space, Cell{Kind::Fixed, 0});
    for (unsigned a = f::kIssuerAddr; a < f::kIssuerEnd; ++a) cells_[a] = {Kind::Issuer, 0};
    for (unsigned a = f::kCpzAddr; a < f::kCpzEnd; ++a) cells_[a] = {Kind::Cpz, 0};
    for (uint8_t z = 1; z <= 4; ++z) {
      const f::Area &ar = c.areas[z];
      cells_[ar.offset] = {Kind::Flags, z};
      for (unsigned a = ar.offset + 1; a < ar.offset + ar.size; ++a) cells_[a] = {Kind::Data, z};
    }
    for (uint8_t z = 0; z <= 4; ++z) {
      mark(c.code[z], f::kCodeSize, Kind::Code, z);
      mark(c.code_counter[z], 1, Kind::CodeCounter, z);
      mark(c.erase[z], f::kCodeSize, Kind::Erase, z);
      mark(c.erase_counter[z], 1, Kind::EraseCounter, z);
      if (c.code[z].exists()) mem_[c.code[z].abs] = mem_[c.code[z].abs + 1] = kTransport;
    }
    for (unsigned a = c.test_addr; a < c.test_addr + 2; ++a) cells_[a] = {Kind::Test, 0};
    for (unsigned a = c.test_addr + 2; a < c.space; ++a) cells_[a] = {Kind::Fixed, 0};
    mem_[0] = c.id[0];
    mem_[1] = c.id[1];
  }

  std::string kind() const override { return kind_; }

 protected:
  bool answers(const Request &req) const override {
    return req.type == byte(f::kType) && (req.param >> 24) == c_.variant;
  }

  void drop_rights() override {
    end_simulation();
    for (bool &b : code_) b = false;
    for (bool &b : erase_) b = false;
  }

  bool visible(unsigned a) const override {
    const Cell &cl = cells_[a];
    switch (cl.kind) {
      case Kind::Code:
      case Kind::Erase:
        return open(cl.zone);
      case Kind::Cpz:
        return open(0);
      case Kind::Data:
        return open(cl.zone) || (mem_[c_.areas[cl.zone].offset] & facts::kFlagRd);
      default:
        return true;
    }
  }

  Reply serve(const Request &req) override {
    switch (static_cast<Cmd>(req.cmd)) {
      case Cmd::Read:
        return read(req, c_.space);
      case Cmd::Write:
      case Cmd::WriteSc:
        return write(req);
      case Cmd::Erase:
        return erase(req);
      case Cmd::CompareSc:
      case Cmd::CompareEsc:
        return compare(req);
      case Cmd::FakeFuse:
        return fake_fuse(req);
      case Cmd::Personalise:
        if (req.n == 0 && address(req) != c_.personalise) return status(status::kAddress);
        return personalise(req, code_[0], closed(slot(false, 0)));
      default:
        return status(status::kUnknown);
    }
  }

 private:
  void mark(const facts::Pos &p, unsigned n, Kind k, uint8_t z) {
    if (!p.exists()) return;
    for (unsigned a = p.abs; a < p.abs + n; ++a) cells_[a] = {k, z};
  }

  // Zone z is open: its own code was presented, or, before personalisation,
  // the card's own code.
  bool open(unsigned z) const { return code_[z] || (!fused() && code_[0]); }

  CodeSlot slot(bool erase, unsigned z) const {
    const facts::Pos &code = erase ? c_.erase[z] : c_.code[z];
    const facts::Pos &counter = erase ? c_.erase_counter[z] : c_.code_counter[z];
    return CodeSlot{code.abs, f::kCodeSize, counter.exists() ? int(counter.abs) : -1, 0xFF};
  }

  // 0 when byte a may take a change of this kind.
  uint8_t may(unsigned a, bool erasing, bool sc) const {
    const Cell &cl = cells_[a];
    switch (cl.kind) {
      case Kind::Test:
        return status::kOk;
      case Kind::Fixed:
        return status::kAddress;
      case Kind::Issuer:
        if (fused()) return status::kAddress;
        return open(0) ? status::kOk : closed(slot(false, 0));
      case Kind::Cpz:
        return open(0) ? status::kOk : closed(slot(false, 0));
      case Kind::CodeCounter:
      case Kind::EraseCounter:
        if (erasing) return status::kAddress;
        [[fallthrough]];
      case Kind::Code:
      case Kind::Erase:
        if (!erasing && !sc) return status::kAddress;
        return open(cl.zone) ? status::kOk : closed(slot(false, cl.zone));
      case Kind::Flags:
      case Kind::Data:
        if (!open(cl.zone)) return closed(slot(false, cl.zone));
        if (erasing && fused() && !erase_[cl.zone]) return card_status::kNotPresented;
        if (!erasing && cl.kind == Kind::Data && !(mem_[c_.areas[cl.zone].offset] & facts::kFlagPr))
          return status::kAddress;
        return status::kOk;
    }
    return status::kAddress;
  }

  Reply write(const Request &req) {
    if (uint8_t s = check_write(req, c_.space)) return status(s);
    const bool sc = req.cmd == byte(Cmd::WriteSc);
    const unsigned a = address(req);
    for (unsigned i = 0; i < req.n; ++i) {
      if ((mem_[a + i] & req.data[i]) == mem_[a + i]) continue;
      if (uint8_t s = may(a + i, false, sc)) return status(s);
    }
    for (unsigned i = 0; i < req.n; ++i) store(a + i, static_cast<uint8_t>(mem_[a + i] & req.data[i]));
    return status(status::kOk);
  }

  Reply erase(const Request &req) {
    unsigned n = 0;
    if (uint8_t s = check_erase(req, c_.space, n)) return status(s);
    const unsigned a = address(req);
    for (unsigned at = a; at < a + n; ++at) {
      if (mem_[at] == 0xFF) continue;
      if (uint8_t s = may(at, true, false)) return status(s);
    }
    for (unsigned at = a; at < a + n; ++at) store(at, 0xFF);
    return status(status::kOk);
  }

  Reply compare(const Request &req) {
    const bool erase = req.cmd == byte(Cmd::CompareEsc);
    const unsigned a = address(req);
    for (unsigned z = erase ? 1 : 0; z <= 4; ++z) {
      const facts::Pos &p = erase ? c_.erase[z] : c_.code[z];
      if (p.abs != a) continue;
      bool ok = false;
      const uint8_t st = present(slot(erase, z), req.data.data(), req.n, ok);
      if (st != status::kLength) (erase ? erase_ : code_)[z] = ok;
      return status(st);
    }
    return status(status::kAddress);
  }

  const Chip &c_;
  const char *kind_;
  std::vector<Cell> cells_;
  bool code_[5] = {}, erase_[5] = {};
};

}  // namespace

std::unique_ptr<CardModel> make_at88sc1604() { return std::make_unique<At88sc1604Card>(f::k1604, "at88sc1604"); }
std::unique_ptr<CardModel> make_at88sc1604b() { return std::make_unique<At88sc1604Card>(f::k1604b, "at88sc1604b"); }

}  // namespace ktic::sim
