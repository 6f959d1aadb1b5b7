// The demo's logic against the virtual reader in-process, on the ports of
// com_ports.h; the parallel ports reach the reader's register model only
// when a test says so.
#pragma once

#include <memory>
#include <string>

#include "com_ports.h"
#include "demo.h"
#include "ktic.h"
#include "system_fixture.h"
// after ktic.h: it reads the build's flavour
#include "lpt_fixture.h"
#include "recorder.h"

namespace demo {

class DemoReader : public ComPorts {
 protected:
  void SetUp() override {
    ComPorts::SetUp();
    demo_ = std::make_unique<Demo>(rec_, dir_.path());
  }
  void TearDown() override {
    demo_.reset();
    regs_.reset();
    ComPorts::TearDown();
  }

  // The reader's register model behind the parallel port at 0x378 (no
  // other port answers), in the given transfer mode.
  void serve_parallel(bool full_byte) {
    regs_ = std::make_unique<ktic::sim::LptRegisters>(sim());
    systest::set_parallel_mode(sim(), full_byte);
    ktic::set_port_io_factory([this](unsigned base) -> std::unique_ptr<ktic::PortIo> {
      if (base != 0x378) return nullptr;
      return std::make_unique<systest::ModelPort>(*regs_);
    });
  }
  // The reader's password in effect from its next power-up.
  void lock_reader() {
    sim().with_reader([](ktic::sim::Reader &r) {
      ktic::sim::ReaderState s = r.save();
      s.memory[ktic::reader_map::kPasswordSwitch] = ktic::reader_map::kPasswordOn;
      r.load(s, nullptr);
    });
    sim().power_cycle();
  }
  void use(Mode mode, int com_index = 1, int speed_index = 3, int lpt = 0, int transfer = 1) {
    ConnectionSettings s;
    s.mode = static_cast<uint8_t>(mode);
    s.serial_port = static_cast<uint8_t>(com_index);
    s.speed_index = static_cast<uint8_t>(speed_index);
    s.parallel_port = static_cast<uint8_t>(lpt);
    s.parallel_transfer = static_cast<uint8_t>(transfer);
    demo_->set_settings(s);
  }
  // Connected in serial mode on COM2 at 9600, the lines so far forgotten.
  void connect_com2() {
    start_on_com2();
    use(Mode::Serial);
    ASSERT_TRUE(demo_->connect());
    ASSERT_TRUE(demo_->connected()) << (rec_.lines().empty() ? "" : rec_.lines().back());
    rec_.clear();
  }

  int config_byte_mode() { return systest::config_byte(sim()) & ktic::reader_map::kModeMask; }

  Recorder rec_;
  std::unique_ptr<Demo> demo_;
  std::unique_ptr<ktic::sim::LptRegisters> regs_;
};

using Lines = std::vector<std::string>;

}  // namespace demo
