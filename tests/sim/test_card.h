// A card model for tests: 64 bytes of memory behind read (0x61) and write
// (0x60), address in the parameter, count in the data. Shows that the slot
// hands card requests to whatever model is in it.
#pragma once

#include <cstring>

#include "card.h"

namespace simtest {

class ProbeCard : public ktic::sim::CardModel {
 public:
  std::string kind() const override { return "probe"; }
  ktic::sim::Reply handle(const ktic::Request &req) override {
    ktic::sim::Reply r;
    const unsigned addr = req.param & 0xFF;
    if (req.cmd == 0x61 && req.n == 2) {
      const unsigned count = req.data[1];
      if (addr + count > sizeof mem_) return {0x90, {}, false};
      r.data.assign(mem_ + addr, mem_ + addr + count);
    } else if (req.cmd == 0x60) {
      if (addr + req.n > sizeof mem_) return {0x90, {}, false};
      std::memcpy(mem_ + addr, req.data.data(), req.n);
      r.changed = true;
    } else {
      r.status = 0x8C;
    }
    return r;
  }
  void power(bool on) override { powered = on; }
  ktic::sim::Blobs save() const override { return {{"mem", std::vector<uint8_t>(mem_, mem_ + sizeof mem_)}}; }
  bool load(const ktic::sim::Blobs &b) override {
    auto it = b.find("mem");
    if (it == b.end() || it->second.size() != sizeof mem_) return false;
    std::memcpy(mem_, it->second.data(), sizeof mem_);
    return true;
  }
  bool powered = false;

 private:
  uint8_t mem_[64] = {};
};

}  // namespace simtest
