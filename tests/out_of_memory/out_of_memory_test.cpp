// Memory that runs out inside a call: every exported function returns
// KT_ERR_MEMORY (the driver's entry points a failed exchange) instead of
// letting std::bad_alloc end the program, records it where a reader keeps
// its last error, and leaves nothing half-open: the device can be opened
// again at once.
//
// Each test sweeps the call: it runs with the calling thread's first
// allocation failing, then its second, and so on, until the call runs
// through without meeting a failure. The virtual reader runs on threads of
// its own, whose allocations never fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ktic.h"
#include "server.h"
#include "support/temp_dir.h"

#ifdef KTIC_IFD_MODULE
#include "ifd_module.h"
#endif

namespace {

// Allocations of this thread until one fails; -1: none fails.
thread_local long t_fail_in = -1;

}  // namespace

void *operator new(std::size_t n) {
  if (t_fail_in >= 0 && t_fail_in-- == 0) throw std::bad_alloc();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr long kMostAllocations = 2000;

// Runs call with allocation n failing, for n = 0, 1, ... while a failure
// is met; judge(rc, n) checks each such run. A run may still succeed: an
// operation that tries again (a reset tries four times) can get past a
// failed attempt. The result of the first run that met no failure, how many
// met one, and how many of those ended with the code.
struct Sweep {
  long failed_runs = 0;
  long coded_runs = 0;
  long last = 0;
};
Sweep sweep(long code, const std::function<long()> &call, const std::function<void(long rc, long n)> &judge) {
  Sweep s;
  for (long n = 0; n < kMostAllocations; ++n) {
    t_fail_in = n;
    const long rc = call();
    const bool met = t_fail_in < 0;
    t_fail_in = -1;
    if (!met) {
      s.last = rc;
      return s;
    }
    ++s.failed_runs;
    if (rc == code) ++s.coded_runs;
    judge(rc, n);
  }
  ADD_FAILURE() << "no run without a failed allocation";
  return s;
}

class OutOfMemory : public ::testing::Test {
 protected:
  void start(const std::string &card) {
    ktic::sim::Options o;
    o.link = dir_.file("reader");
    o.card = card;
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
  }
  // Made before any allocation may fail.
  std::string device() const { return dir_.file("reader"); }

  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
};

const std::vector<unsigned char> kSelect = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};

TEST_F(OutOfMemory, TheClassicCallsReturnACodeAndLeaveNoPortOpen) {
  start("cpu");
  const std::string dev = device();
  // Each open that met a failure left the device free: the next one takes it.
  const Sweep opened = sweep(KT_ERR_MEMORY, [&] { return long(ic_init_dev(dev.c_str(), 9600)); },
                             [](long rc, long n) { EXPECT_EQ(rc, KT_ERR_MEMORY) << "allocation " << n; });
  EXPECT_GT(opened.coded_runs, 0);
  const int fd = int(opened.last);
  ASSERT_GE(fd, 0);

  unsigned char atr[KT_ATR_MAX + 1];
  std::vector<unsigned char> reply(KT_TRANSMIT_REPLY_MAX);
  const Sweep sent = sweep(
      KT_ERR_MEMORY,
      [&] {
        kt_int len = 0;
        return long(cpu_transmit(fd, kSelect.data(), kt_int(kSelect.size()), reply.data(), KT_TRANSMIT_REPLY_MAX, &len));
      },
      [&](long rc, long n) {
        EXPECT_TRUE(rc == KT_ERR_MEMORY || rc == 0) << "allocation " << n << ": " << rc;
        ASSERT_EQ(cpu_reset(fd, atr), 0);  // the card's protocol afresh for the next run
      });
  EXPECT_GT(sent.coded_runs, 0);
  EXPECT_EQ(sent.last, 0);
  EXPECT_EQ(ic_exit(fd), 0);
}

TEST_F(OutOfMemory, TheReaderObjectReturnsACodeAndRecordsIt) {
  start("cpu");
  const std::string dev = device();
  ktic_reader *r = nullptr;
  const Sweep opened = sweep(KT_ERR_MEMORY, [&] { return long(ktic_open(dev.c_str(), nullptr, &r)); },
                             [&](long rc, long n) {
                               EXPECT_EQ(rc, KT_ERR_MEMORY) << "allocation " << n;
                               EXPECT_EQ(r, nullptr);
                               ktic_error e{};
                               e.size = sizeof e;
                               ASSERT_EQ(ktic_open_error(&e), 0);
                               EXPECT_EQ(e.code, KT_ERR_MEMORY);
                               EXPECT_STREQ(e.text, "the library ran out of memory");
                             });
  EXPECT_GT(opened.coded_runs, 0);
  ASSERT_EQ(opened.last, 0);
  ASSERT_NE(r, nullptr);

  unsigned char atr[KT_ATR_MAX];
  size_t atr_len = 0;
  std::vector<unsigned char> reply(KT_TRANSMIT_REPLY_MAX);
  const Sweep sent = sweep(
      KT_ERR_MEMORY,
      [&] {
        size_t len = 0;
        return long(ktic_transmit(r, KTIC_SLOT_CARD, kSelect.data(), kSelect.size(), reply.data(), reply.size(), &len));
      },
      [&](long rc, long n) {
        EXPECT_TRUE(rc == KT_ERR_MEMORY || rc == 0) << "allocation " << n << ": " << rc;
        if (rc == KT_ERR_MEMORY) {
          ktic_error e{};
          e.size = sizeof e;
          ASSERT_EQ(ktic_reader_error(r, &e), 0);
          EXPECT_EQ(e.code, KT_ERR_MEMORY);
          EXPECT_STREQ(e.step, "transmit");
        }
        ASSERT_EQ(ktic_reset(r, KTIC_SLOT_CARD, atr, sizeof atr, &atr_len), 0);
      });
  EXPECT_GT(sent.coded_runs, 0);
  EXPECT_EQ(sent.last, 0);
  EXPECT_EQ(ktic_close(r), 0);
}

#ifdef KTIC_IFD_MODULE
TEST_F(OutOfMemory, TheDriverReportsAFailedExchangeAndPcscdGoesOn) {
  pcsctest::IfdModule &ifd = pcsctest::IfdModule::get();
  ASSERT_TRUE(ifd.handle) << dlerror();
  start("cpu");
  constexpr DWORD kLun = 0x00030000;
  std::string name = device() + ":9600";
  const Sweep created = sweep(IFD_COMMUNICATION_ERROR, [&] { return long(ifd.create(kLun, name.data())); },
                              [](long rc, long n) { EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR) << "allocation " << n; });
  EXPECT_GT(created.coded_runs, 0);
  ASSERT_EQ(created.last, IFD_SUCCESS);

  UCHAR atr[MAX_ATR_SIZE];
  const Sweep powered = sweep(
      IFD_COMMUNICATION_ERROR,
      [&] {
        DWORD len = sizeof atr;
        return long(ifd.power(kLun, IFD_POWER_UP, atr, &len));
      },
      [](long rc, long n) {
        EXPECT_TRUE(rc == IFD_SUCCESS || rc == IFD_COMMUNICATION_ERROR || rc == IFD_ERROR_POWER_ACTION)
            << "allocation " << n << ": " << rc;
      });
  // Its allocations are the library's, whose resets try again: a failed one
  // may be got past.
  ASSERT_EQ(powered.last, IFD_SUCCESS);

  std::vector<UCHAR> apdu(kSelect.begin(), kSelect.end());
  const Sweep sent = sweep(
      IFD_COMMUNICATION_ERROR,
      [&] {
        UCHAR rx[258];
        DWORD rx_len = sizeof rx;
        SCARD_IO_HEADER io{};
        return long(ifd.transmit(kLun, io, apdu.data(), DWORD(apdu.size()), rx, &rx_len, nullptr));
      },
      [&](long rc, long n) {
        EXPECT_TRUE(rc == IFD_COMMUNICATION_ERROR || rc == IFD_SUCCESS) << "allocation " << n << ": " << rc;
        DWORD len = sizeof atr;
        ASSERT_EQ(ifd.power(kLun, IFD_RESET, atr, &len), IFD_SUCCESS);
      });
  EXPECT_GT(sent.coded_runs, 0);
  EXPECT_EQ(sent.last, IFD_SUCCESS);
  EXPECT_EQ(ifd.close(kLun), IFD_SUCCESS);
}
#endif

}  // namespace
