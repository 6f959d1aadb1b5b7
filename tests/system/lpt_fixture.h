// The Windows build on a parallel port, with the virtual reader's register
// model behind it in-process: the port at 0x378 is claimed through the test
// hook, and the reader answers in the mode the test asks for.
#pragma once

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS

#include <memory>

#include "common/reader_map.h"
#include "lpt_regs.h"
#include "platform/portio.h"
#include "system_fixture.h"

namespace systest {

constexpr kt_int kLptBase = 0x378;

// The library's view of the model's registers.
class ModelPort final : public ktic::PortIo {
 public:
  explicit ModelPort(ktic::sim::LptRegisters &regs) : regs_(regs) {}
  uint8_t read(ktic::LptReg r) override { return regs_.read(static_cast<int>(r)); }
  void write(ktic::LptReg r, uint8_t v) override { regs_.write(static_cast<int>(r), v); }

 private:
  ktic::sim::LptRegisters &regs_;
};

// Puts the reader's parallel mode into its configuration byte, as a reader
// set up that way before would have it.
inline void set_parallel_mode(ktic::sim::VirtualReader &sim, bool full_byte) {
  sim.with_reader([&](ktic::sim::Reader &r) {
    ktic::sim::ReaderState s = r.save();
    uint8_t &config = s.memory[ktic::reader_map::kConfig];
    config = static_cast<uint8_t>((config & 0x0F) | (full_byte ? ktic::reader_map::kModeMask : 0));
    r.load(s, nullptr);
  });
}

inline uint8_t config_byte(ktic::sim::VirtualReader &sim) { return sim.memory()[ktic::reader_map::kConfig]; }

// The reader on the parallel port; the parameter is the mode (true: full
// byte), which the reader is set to and the port is opened in.
class LptReader : public SystemTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    start();
    regs_ = std::make_unique<ktic::sim::LptRegisters>(sim());
    ktic::set_port_io_factory([this](unsigned) { return std::make_unique<ModelPort>(*regs_); });
    set_parallel_mode(sim(), full());
    fd_ = ic_init(kLptBase, full() ? 1 : 0);
    ASSERT_EQ(fd_, full() ? 8888 : 6666);
  }
  void TearDown() override {
    // Every parallel handle a test opened (chk_baud leaves its tries open)
    // is closed first: an open handle keeps the backend.
    close();
    ic_exit(8888);
    ic_exit(6666);
    EXPECT_TRUE(ktic::set_port_io_factory(nullptr));
    regs_.reset();
    SystemTest::TearDown();
  }
  bool full() const { return GetParam(); }

  std::unique_ptr<ktic::sim::LptRegisters> regs_;
};

inline std::string mode_name(const ::testing::TestParamInfo<bool> &i) { return i.param ? "FullByte" : "HalfByte"; }

}  // namespace systest

#endif
