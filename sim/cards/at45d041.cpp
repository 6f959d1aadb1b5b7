// The AT45D041 flash card as the chip behaves behind the reader: 2048 pages
// of 264 bytes, two 264-byte buffers, a status register and a programming
// time during which the chip is busy.
//
// Choices of this model:
// - The parameter field is page high, page low, offset high, offset low. A
//   page outside 0..2047 or an offset outside 0..263: 0x90, nothing done.
// - Read (0x61): the reader waits until the chip is ready, then runs a main
//   memory page read from (page, offset). That read wraps within the page:
//   bytes past offset 263 come from offset 0 of the same page.
// - Write (0x60): the reader waits until the chip is ready, copies the page
//   into buffer 1, writes the bytes into buffer 1 from the offset (the
//   buffer wraps after byte 263, as the chip's does), and programs buffer 1
//   into the page with its built-in erase. The chip is then busy for
//   kProgramTime; the answer goes out at once.
// - Status (0x77): answered at once, busy or not: bit 7 ready, bit 6 the
//   compare flag (0: this reader never compares), bits 5-2 the density code
//   0111. So 0x9C when ready and 0x1C while programming.
// - A fresh card is erased (0xFF). The state file keeps the pages that are
//   not erased ("pages": for each, its number in 2 bytes, most significant
//   first, then its 264 bytes, in ascending page order) and both buffers.
// - Frames for the I2C and three-wire cards and the other families:
//   cards/eeprom_bus.h.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "cards/eeprom_bus.h"
#include "cards/eeprom_models.h"
#include "status.h"

namespace ktic::sim {

namespace {

using namespace ktic::eeprom;
using namespace ktic::eeprom::at45;
using namespace eeprom_bus;
using Clock = std::chrono::steady_clock;

constexpr auto kProgramTime = std::chrono::milliseconds(10);

bool erased(const uint8_t *p) { return std::all_of(p, p + kPageSize, [](uint8_t b) { return b == 0xFF; }); }

class At45d041Card final : public CardModel {
 public:
  At45d041Card() : mem_(kSize, 0xFF), buffers_{std::vector<uint8_t>(kPageSize, 0xFF), std::vector<uint8_t>(kPageSize, 0xFF)} {}

  std::string kind() const override { return "at45d041"; }

  Reply handle(const Request &req) override {
    const Decoded d = decode(req);
    if (!d.op) return status_only(d.status);
    const Op &op = *d.op;
    if (op.bus != Bus::Flash) return absent_chip(op);
    if (op.kind == Op::Status) return Reply{0, {status_register()}, false};

    const unsigned page = page_of(op.param), offset = offset_of(op.param);
    if (page >= kPages || offset >= kPageSize) return status_only(status::kAddress);
    wait_ready();
    uint8_t *p = mem_.data() + size_t(page) * kPageSize;
    Reply r;
    if (op.kind == Op::Read) {
      for (unsigned i = 0; i < op.count; ++i) r.data.push_back(p[(offset + i) % kPageSize]);
      return r;
    }
    std::vector<uint8_t> &buf = buffers_[0];
    std::copy(p, p + kPageSize, buf.begin());
    for (size_t i = 0; i < op.n; ++i) buf[(offset + i) % kPageSize] = op.data[i];
    std::copy(buf.begin(), buf.end(), p);
    busy_until_ = Clock::now() + kProgramTime;
    r.changed = true;
    return r;
  }

  Blobs save() const override {
    std::vector<uint8_t> pages;
    for (unsigned pg = 0; pg < kPages; ++pg) {
      const uint8_t *p = mem_.data() + size_t(pg) * kPageSize;
      if (erased(p)) continue;
      pages.push_back(uint8_t(pg >> 8));
      pages.push_back(uint8_t(pg));
      pages.insert(pages.end(), p, p + kPageSize);
    }
    return {{"pages", pages}, {"buffer1", buffers_[0]}, {"buffer2", buffers_[1]}};
  }

  bool load(const Blobs &state) override {
    auto pages = state.find("pages"), b1 = state.find("buffer1"), b2 = state.find("buffer2");
    if (state.size() != 3 || pages == state.end() || b1 == state.end() || b2 == state.end()) return false;
    if (b1->second.size() != kPageSize || b2->second.size() != kPageSize) return false;
    const std::vector<uint8_t> &v = pages->second;
    constexpr size_t kEntry = 2 + kPageSize;
    if (v.size() % kEntry) return false;
    std::vector<uint8_t> mem(kSize, 0xFF);
    long last = -1;
    for (size_t at = 0; at < v.size(); at += kEntry) {
      const long pg = long(v[at]) << 8 | v[at + 1];
      if (pg <= last || pg >= long(kPages)) return false;
      std::copy(v.begin() + long(at + 2), v.begin() + long(at + kEntry), mem.begin() + pg * long(kPageSize));
      last = pg;
    }
    mem_ = std::move(mem);
    buffers_[0] = b1->second;
    buffers_[1] = b2->second;
    return true;
  }

 private:
  bool busy() const { return Clock::now() < busy_until_; }
  uint8_t status_register() const { return uint8_t((busy() ? 0 : kReady) | kDensity); }
  void wait_ready() const {
    if (busy()) std::this_thread::sleep_until(busy_until_);
  }

  std::vector<uint8_t> mem_;
  std::vector<uint8_t> buffers_[2];
  Clock::time_point busy_until_{};
};

}  // namespace

std::unique_ptr<CardModel> make_at45d041() { return std::make_unique<At45d041Card>(); }

}  // namespace ktic::sim
