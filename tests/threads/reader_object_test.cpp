// The reader object across threads: a cancel from another thread ends a
// wait at once, a transaction keeps the other threads' calls out until it
// ends, and a reader closed while a call waits on it ends that call with a
// code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktic.h"
#include "server.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Frames traced on the reader: who sent each request.
struct Log {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread::id> senders;
  static void trace(int direction, const unsigned char *, int, void *ctx) {
    if (direction != 0) return;
    Log &l = *static_cast<Log *>(ctx);
    {
      std::lock_guard<std::mutex> g(l.m);
      l.senders.push_back(std::this_thread::get_id());
    }
    l.cv.notify_all();
  }
  bool wait_sent(size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return senders.size() >= n; });
  }
};

class ReaderObjectThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ktic::sim::Options o;
    o.link = dir_.file("reader");
    o.card = "none";
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
    ASSERT_EQ(ktic_open(o.link.c_str(), nullptr, &r_), 0);
    ASSERT_EQ(ktic_set_reader_trace(r_, &Log::trace, &log_), 0);
  }
  void TearDown() override {
    if (r_) ktic_close(r_);
    sim_.reset();
  }
  void silence(int times) {
    std::string err;
    ASSERT_TRUE(sim_->add_faults("silence,times=" + std::to_string(times), &err)) << err;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  ktic_reader *r_ = nullptr;
  Log log_;
};

TEST_F(ReaderObjectThreads, CancelEndsTheWaitOfASilentReaderAtOnce) {
  silence(1);
  std::atomic<int> rc{1};
  std::atomic<long> returned_at{-1};
  const Clock::time_point t0 = Clock::now();
  std::thread caller([&] {
    int state;
    rc = ktic_status(r_, &state);  // four attempts of 3 s each, uncancelled
    returned_at = ms_since(t0);
  });
  ASSERT_TRUE(log_.wait_sent(1));
  const long cancelled_at = ms_since(t0);
  ASSERT_EQ(ktic_cancel(r_), 0);
  caller.join();
  EXPECT_EQ(rc, KT_ERR_CANCELLED);
  EXPECT_LT(returned_at - cancelled_at, 100);

  ktic_error e{};
  e.size = sizeof e;
  ASSERT_EQ(ktic_reader_error(r_, &e), 0);
  EXPECT_EQ(e.code, KT_ERR_CANCELLED);
  EXPECT_STREQ(e.step, "status");
  // The cancel was spent on that call: the next one runs to its answer.
  int state = -1;
  EXPECT_EQ(ktic_status(r_, &state), 0);
  EXPECT_EQ(state, 0);
}

TEST_F(ReaderObjectThreads, ATransactionKeepsOtherThreadsOutUntilItEnds) {
  ASSERT_EQ(ktic_begin(r_), 0);
  ASSERT_EQ(ktic_begin(r_), 0);  // nested: needs two ends
  std::atomic<bool> other_done{false};
  std::atomic<int> other_rc{1};
  std::thread other([&] {
    int state;
    other_rc = ktic_status(r_, &state);
    other_done = true;
  });
  int state;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ktic_status(r_, &state), 0);
  EXPECT_FALSE(testing_support::eventually([&] { return other_done.load(); }, 200));
  ASSERT_EQ(ktic_end(r_), 0);
  EXPECT_FALSE(testing_support::eventually([&] { return other_done.load(); }, 100));
  std::thread([&] { EXPECT_EQ(ktic_end(r_), KT_ERR_ARGUMENT); }).join();  // not that thread's to end
  ASSERT_EQ(ktic_end(r_), 0);
  other.join();
  EXPECT_EQ(other_rc, 0);
  ASSERT_EQ(log_.senders.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log_.senders[i], std::this_thread::get_id());
  EXPECT_NE(log_.senders[3], std::this_thread::get_id());
  EXPECT_EQ(ktic_end(r_), KT_ERR_ARGUMENT);  // nothing left to end
}

TEST_F(ReaderObjectThreads, ClosedByAnotherThreadWhileACallWaits) {
  silence(100);
  std::atomic<int> rc{1};
  std::thread caller([&] {
    int state;
    rc = ktic_status(r_, &state);
  });
  ASSERT_TRUE(log_.wait_sent(1));
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(ktic_close(r_), 0);
  EXPECT_LT(ms_since(t0), 1000);
  caller.join();
  EXPECT_TRUE(rc == KT_ERR_CANCELLED || rc == KT_ERR_CLOSED) << rc;
  int state;
  EXPECT_EQ(ktic_status(r_, &state), KT_ERR_CLOSED);
  EXPECT_EQ(ktic_cancel(r_), KT_ERR_CLOSED);
  r_ = nullptr;
}

// A close that cannot wait for the call using the reader (here the call's
// own trace closes it) gives up with KT_ERR_HELD and leaves the port open
// while that call uses it; the port closes as the call leaves, and the
// device opens again.
struct CloseFromTrace {
  ktic_reader *reader = nullptr;
  std::string device;
  int close_rc = 1, reopen_rc = 1;
  static void trace(int direction, const unsigned char *, int, void *ctx) {
    auto &c = *static_cast<CloseFromTrace *>(ctx);
    if (direction != 0 || c.close_rc != 1) return;
    c.close_rc = ktic_close(c.reader);
    ktic_reader *again = nullptr;
    c.reopen_rc = ktic_open(c.device.c_str(), nullptr, &again);  // the call still has the port
    if (again) ktic_close(again);
  }
};

TEST_F(ReaderObjectThreads, AGivenUpCloseClosesThePortWhenTheCallLeaves) {
  CloseFromTrace c;
  c.reader = r_;
  c.device = dir_.file("reader");
  ASSERT_EQ(ktic_set_reader_trace(r_, &CloseFromTrace::trace, &c), 0);
  int state;
  const int rc = ktic_status(r_, &state);
  EXPECT_EQ(c.close_rc, KT_ERR_HELD);
  EXPECT_EQ(c.reopen_rc, KT_ERR_BUSY);
  EXPECT_TRUE(rc == 0 || rc == KT_ERR_CANCELLED) << rc;
  EXPECT_EQ(ktic_status(r_, &state), KT_ERR_CLOSED);
  r_ = nullptr;
  // The call has left: the port is closed, the device free.
  ktic_reader *again = nullptr;
  ASSERT_EQ(ktic_open(c.device.c_str(), nullptr, &again), 0);
  EXPECT_EQ(ktic_status(again, &state), 0);
  EXPECT_EQ(ktic_close(again), 0);
}

// Calls from several threads and a close among them: each call gets a
// result or the closed code, and nothing crashes.
TEST_F(ReaderObjectThreads, CallsRacingAClose) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  std::atomic<int> odd{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      unsigned char b[16];
      while (!stop) {
        int state;
        const int a = ktic_status(r_, &state);
        const int c = ktic_serial_number(r_, b, sizeof b);
        for (int rc : {a, c})
          if (rc != 0 && rc != KT_ERR_CLOSED && rc != KT_ERR_CANCELLED) ++odd;
        if (a == KT_ERR_CLOSED) return;
      }
    });
  ASSERT_TRUE(log_.wait_sent(8));
  EXPECT_EQ(ktic_close(r_), 0);
  stop = true;
  for (auto &c : callers) c.join();
  EXPECT_EQ(odd, 0);
  r_ = nullptr;
}

}  // namespace
