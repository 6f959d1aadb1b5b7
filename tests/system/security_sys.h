// Shared by the security memory system tests: a virtual reader with one of
// the security cards in its slot, and a look at the card model's memory.
#pragma once

#include <string>
#include <vector>

#include "cards/security_model.h"
#include "system_fixture.h"

namespace systest {

using Bytes = std::vector<unsigned char>;

// Codes of the virtual reader's card statuses, as the library returns them.
constexpr int kWrongCode = -0x94;
constexpr int kLockedCode = -0x96;
constexpr int kNotPresented = -0x97;
constexpr int kNoAnswer = -0x93;
constexpr int kRefused = -0x90;  // a protected or fixed byte

class SecuritySystem : public SystemTest {
 protected:
  // Starts the reader with a fresh card of this kind and opens the link.
  // Without a state file (every change would be flushed to the disk) unless
  // the test restarts the reader.
  void start_with(const std::string &kind, bool keep_state = false) {
    ktic::sim::Options o = options();
    if (!keep_state) o.state_file.clear();
    o.card = kind;
    start(o);
    ASSERT_GT(open(), 0);
  }
  // The reader loses power and comes back on the same state file.
  void restart_reader() {
    close();
    restart();
    ASSERT_GT(open(), 0);
  }
  Bytes card_memory() {
    return sim().with_reader([](ktic::sim::Reader &r) { return model(r).memory(); });
  }
  // Fault: the card acknowledges writes of this cell and keeps its value.
  void wear(unsigned addr) {
    sim().with_reader([addr](ktic::sim::Reader &r) { model(r).wear(addr); });
  }
  void add_faults(const std::string &spec) {
    std::string err;
    ASSERT_TRUE(sim().add_faults(spec, &err)) << err;
  }

 private:
  static ktic::sim::SecurityCard &model(ktic::sim::Reader &r) {
    return dynamic_cast<ktic::sim::SecurityCard &>(*r.card());
  }
};

inline Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 37 + seed * 11 + 5) & 0xFF);
  return b;
}

}  // namespace systest
