// One contract for every way the parallel-port transport reaches the port's
// registers: the register model in-process, the model behind a socket in
// this process, `ktic-sim --lpt` in another process, and ppdev with a real
// reader (when KTIC_TEST_PPDEV names its device). Each runs in both modes.
#include "ktic.h"

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

#include "lpt_fixture.h"
#include "lpt_server.h"

extern char **environ;

using namespace systest;

namespace {

using Clock = std::chrono::steady_clock;
const char kPortVar[] = "KTIC_LPT_378";

// A reader behind the port at 0x378, in a given mode.
class Backend {
 public:
  virtual ~Backend() = default;
  // "" when the reader is there in that mode; otherwise why the test is skipped.
  virtual std::string start(const TempDir &dir, bool full_byte) = 0;
  // Makes the reader vanish from behind the port (false: this backend cannot).
  virtual bool vanish() { return false; }
};

// Switches the reader's mode through the port, as the library does it.
bool switch_mode_through_the_port(bool full_byte) {
  const int h = ic_init(kLptBase, full_byte ? 0 : 1);
  kt_int state;
  if (get_status0(h, &state) != 0) return false;
  return set_baud(h, full_byte ? 1 : 0) == 0;
}

class ModelBackend : public Backend {
 public:
  std::string start(const TempDir &dir, bool full_byte) override {
    ktic::sim::Options o;
    o.state_file = dir.file("reader.state");
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    if (!sim_->start(&err)) return err;
    set_parallel_mode(*sim_, full_byte);
    regs_ = std::make_unique<ktic::sim::LptRegisters>(*sim_);
    ktic::set_port_io_factory([this](unsigned) { return std::make_unique<ModelPort>(*regs_); });
    return "";
  }
  ~ModelBackend() override { ktic::set_port_io_factory(nullptr); }

 private:
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  std::unique_ptr<ktic::sim::LptRegisters> regs_;
};

class SocketBackend : public Backend {
 public:
  std::string start(const TempDir &dir, bool full_byte) override {
    ktic::sim::Options o;
    o.state_file = dir.file("reader.state");
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    if (!sim_->start(&err)) return err;
    set_parallel_mode(*sim_, full_byte);
    server_ = std::make_unique<ktic::sim::LptServer>(*sim_, dir.file("lpt"));
    if (!server_->start(&err)) return err;
    ::setenv(kPortVar, ("sim:" + dir.file("lpt")).c_str(), 1);
    return "";
  }
  bool vanish() override {
    server_.reset();
    return true;
  }

 private:
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  std::unique_ptr<ktic::sim::LptServer> server_;
};

class ProcessBackend : public Backend {
 public:
  std::string start(const TempDir &dir, bool full_byte) override {
    const std::string sock = dir.file("lpt");
    const std::string state = dir.file("reader.state");
    const char *argv[] = {KTIC_SIM_EXE, "--lpt", sock.c_str(), "--state", state.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, KTIC_SIM_EXE, &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::string("cannot start ktic-sim: ") + std::strerror(rc);
    struct stat st;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (::stat(sock.c_str(), &st) != 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv(kPortVar, ("sim:" + sock).c_str(), 1);
    // A fresh reader is in half-byte mode.
    if (full_byte && !switch_mode_through_the_port(true)) return "the reader did not take full-byte mode";
    return "";
  }
  bool vanish() override {
    stop();
    return true;
  }
  ~ProcessBackend() override { stop(); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

// A reader on real hardware. Its mode is found with chk_baud; the other
// mode's tests are skipped rather than changing the reader's settings.
class PpdevBackend : public Backend {
 public:
  std::string start(const TempDir &, bool full_byte) override {
    const char *dev = std::getenv("KTIC_TEST_PPDEV");
    if (!dev) return "no KTIC_TEST_PPDEV=/dev/parportN with a reader on it";
    ::setenv(kPortVar, (std::string("ppdev:") + dev).c_str(), 1);
    const long mode = chk_baud(kLptBase);
    if (mode < 0) return std::string("no reader answers on ") + dev;
    if ((mode == 1) != full_byte) return "the reader is in the other mode";
    return "";
  }
};

struct Variant {
  const char *name;
  std::unique_ptr<Backend> (*make)();
  bool full_byte;
};

class LptPortIo : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    backend_ = GetParam().make();
    const std::string skip = backend_->start(dir_, GetParam().full_byte);
    if (!skip.empty()) GTEST_SKIP() << skip;
    int code = 0;
    io_ = ktic::claim_port_io(kLptBase, &code).get();
    ASSERT_NE(io_, nullptr) << code;
  }
  void TearDown() override {
    ic_exit(8888);  // the handles a test opened keep the port
    ic_exit(6666);
    EXPECT_TRUE(ktic::set_port_io_factory(nullptr));  // lets go of the claimed port
    backend_.reset();
    ::unsetenv(kPortVar);
  }
  bool full() const { return GetParam().full_byte; }
  // Polls status bit 7 for the given value, at most limit_ms.
  bool bit7_becomes(bool high, int limit_ms = 800) {
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
    do {
      if (((io_->read(ktic::LptReg::Status) & 0x80) != 0) == high) return true;
    } while (Clock::now() < until);
    return false;
  }

  TempDir dir_;
  std::unique_ptr<Backend> backend_;
  ktic::PortIo *io_ = nullptr;
};

TEST_P(LptPortIo, HostRegistersReadBackWhatWasWritten) {
  using ktic::LptReg;
  for (uint8_t c : {0x0D, 0x0F, 0x24, 0x27, 0x0D}) {
    io_->write(LptReg::Control, c);
    EXPECT_EQ(io_->read(LptReg::Control), c);
  }
  // With the data lines driven by the host, the data register holds its byte.
  for (uint8_t v : {0x00, 0x55, 0xAA, 0xFF}) {
    io_->write(LptReg::Data, v);
    EXPECT_EQ(io_->read(LptReg::Data), v);
  }
  io_->write(LptReg::Control, 0x24);
}

TEST_P(LptPortIo, ReaderTakesAByteOnTheBusyLine) {
  using ktic::LptReg;
  io_->write(LptReg::Control, 0x24);
  io_->write(LptReg::Control, 0x0D);
  ASSERT_TRUE(bit7_becomes(true)) << "the reader is not ready for a byte";
  io_->write(LptReg::Data, 0xAA);
  io_->write(LptReg::Control, 0x0F);
  EXPECT_TRUE(bit7_becomes(false)) << "the reader did not take the byte";
  io_->write(LptReg::Control, 0x0D);
  // Going idle gives the request up; the next one is served in full.
  io_->write(LptReg::Control, 0x24);
  const int h = ic_init(kLptBase, full() ? 1 : 0);
  kt_int state = -1;
  EXPECT_EQ(get_status0(h, &state), 0);
}

TEST_P(LptPortIo, WholeFramesBothWays) {
  const int h = ic_init(kLptBase, full() ? 1 : 0);
  ASSERT_EQ(h, full() ? 8888 : 6666);
  unsigned char ver[18] = {};
  ASSERT_EQ(srd_ver(h, 18, ver), 0);
  kt_int state = -1;
  ASSERT_EQ(get_status0(h, &state), 0);
  EXPECT_GE(state, 0);
  // Two answers of 144 data bytes: the longest the reader sends.
  unsigned char a[288], b[288];
  ASSERT_EQ(srd_eeprom(h, 0, 288, a), 0);
  ASSERT_EQ(srd_eeprom(h, 0, 288, b), 0);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

// A reader in another thread or process that goes away: the host's reads
// see no line raised, and the exchange ends by its wait.
using LptPortIoVanish = LptPortIo;

TEST_P(LptPortIoVanish, ReaderThatVanishesEndsInTimeOut) {
  const int h = ic_init(kLptBase, full() ? 1 : 0);
  kt_int state;
  ASSERT_EQ(get_status0(h, &state), 0);
  ASSERT_TRUE(backend_->vanish());
  const auto t0 = Clock::now();
  EXPECT_EQ(get_status0(h, &state), KT_ERR_TIMEOUT);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(800 + 1000 + 400));
}

template <class B>
std::unique_ptr<Backend> make() {
  return std::make_unique<B>();
}

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name << (v.full_byte ? " full byte" : " half byte"); }
std::string variant_name(const ::testing::TestParamInfo<Variant> &i) {
  return std::string(i.param.name) + (i.param.full_byte ? "FullByte" : "HalfByte");
}

INSTANTIATE_TEST_SUITE_P(Backends, LptPortIo,
                         ::testing::Values(Variant{"Model", make<ModelBackend>, false},
                                           Variant{"Model", make<ModelBackend>, true},
                                           Variant{"Socket", make<SocketBackend>, false},
                                           Variant{"Socket", make<SocketBackend>, true},
                                           Variant{"Process", make<ProcessBackend>, false},
                                           Variant{"Process", make<ProcessBackend>, true},
                                           Variant{"Ppdev", make<PpdevBackend>, false},
                                           Variant{"Ppdev", make<PpdevBackend>, true}),
                         variant_name);
INSTANTIATE_TEST_SUITE_P(Backends, LptPortIoVanish,
                         ::testing::Values(Variant{"Socket", make<SocketBackend>, false},
                                           Variant{"Socket", make<SocketBackend>, true},
                                           Variant{"Process", make<ProcessBackend>, false},
                                           Variant{"Process", make<ProcessBackend>, true}),
                         variant_name);

// Ports that cannot be had fail the open cleanly.
TEST(LptPortIoClaim, PortsThatCannotBeHad) {
  TempDir dir;
  const struct {
    const char *var;  // KTIC_LPT_378, or nullptr: unset
    kt_int base;
    int code;
  } rows[] = {
      {"ppdev:/nonexistent/parport9", 0x378, KT_ERR_PORT},
      {"sim:/nonexistent/socket", 0x378, KT_ERR_PORT},
      {"serial:/dev/null", 0x378, KT_ERR_PORT},
      {"sim:", 0x378, KT_ERR_PORT},
      {nullptr, 0x3BC, KT_ERR_PORT},  // no backend for this base
  };
  ::unsetenv("KTIC_LPT");
  for (auto &r : rows) {
    if (r.var)
      ::setenv(kPortVar, r.var, 1);
    else
      ::unsetenv(kPortVar);
    EXPECT_EQ(ic_init(r.base, 1), r.code) << (r.var ? r.var : "(unset)");
  }
  ::unsetenv(kPortVar);
}

// The virtual reader serves one host at a time: a second is told busy.
TEST(LptPortIoClaim, SecondHostOfTheModelIsBusy) {
  TempDir dir;
  ktic::sim::VirtualReader sim{ktic::sim::Options{}};
  std::string err;
  ASSERT_TRUE(sim.start(&err)) << err;
  ktic::sim::LptServer server(sim, dir.file("lpt"));
  ASSERT_TRUE(server.start(&err)) << err;
  int code = 0;
  auto first = ktic::open_sim_port(dir.file("lpt"), &code);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ktic::open_sim_port(dir.file("lpt"), &code), nullptr);
  EXPECT_EQ(code, KT_ERR_BUSY);
  first.reset();
  // Once the first host has gone, the port is free again.
  std::unique_ptr<ktic::PortIo> again;
  for (int i = 0; i < 100 && !again; ++i) {
    again = ktic::open_sim_port(dir.file("lpt"), &code);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(again, nullptr);
}

}  // namespace

#endif
