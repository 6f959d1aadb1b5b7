// Shared by the EEPROM and flash system tests: looking at and setting the
// memory of the card model in the virtual reader's slot.
#pragma once

#include <vector>

#include "card.h"
#include "system_fixture.h"

namespace systest {

using Bytes = std::vector<unsigned char>;

class EepromSystem : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    start(keep_state() ? options() : without_state_file());
    ASSERT_GT(open(), 0);
  }
  // Whether the reader keeps its state in a file (every change is written
  // out and flushed to the disk: slow). Needed by tests that restart it.
  virtual bool keep_state() const { return false; }
  ktic::sim::Options without_state_file() const {
    ktic::sim::Options o = options();
    o.state_file.clear();
    return o;
  }

  void insert(const std::string &kind) { ASSERT_TRUE(sim().insert_card(kind)) << kind; }

  ktic::sim::Blobs card_state() {
    return sim().with_reader([](ktic::sim::Reader &r) { return r.card() ? r.card()->save() : ktic::sim::Blobs{}; });
  }
  // The whole memory of an I2C or three-wire card, as it keeps it.
  Bytes card_memory() { return card_state()["memory"]; }
  void set_card_memory(const Bytes &m) {
    const bool ok = sim().with_reader([&](ktic::sim::Reader &r) { return r.card() && r.card()->load({{"memory", m}}); });
    ASSERT_TRUE(ok);
  }
};

class EepromKept : public EepromSystem {
 protected:
  bool keep_state() const override { return true; }
};

inline Bytes pattern(size_t n, unsigned mul = 7, unsigned add = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * mul + add);
  return b;
}

}  // namespace systest
