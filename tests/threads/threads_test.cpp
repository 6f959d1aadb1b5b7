// Threads sharing one handle, and threads on handles of their own: every
// call's result is what that call alone would have given.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "readers.h"
#include "support/eventually.h"

using namespace threadtest;

namespace {

using Bytes = std::vector<unsigned char>;

// Writes a block that only this worker uses and reads it back, rounds times;
// between rounds, a status request. Returns the number of wrong results.
int write_and_read(int fd, int worker, int rounds) {
  int wrong = 0;
  kt_int expect = -1;
  if (get_status(fd, &expect) != 0) return 1;
  const kt_int addr = static_cast<kt_int>(worker * 256);
  for (int i = 0; i < rounds; ++i) {
    Bytes data(40), back(40, 0);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<unsigned char>(worker * 31 + i * 7 + k);
    if (swr_24c64(fd, addr, 40, data.data()) != 0) ++wrong;
    if (srd_24c64(fd, addr, 40, back.data()) != 0 || back != data) ++wrong;
    kt_int state = -1;
    if (get_status(fd, &state) != 0 || state != expect) ++wrong;
  }
  return wrong;
}

using Threads = Readers;

TEST_F(Threads, TwoThreadsOnOneHandleTakeTurnsCallByCall) {
  const int fd = add("at24c64");
  ASSERT_GT(fd, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) workers.emplace_back([&, w] { wrong += write_and_read(fd, w, 1000); });
  for (auto &t : workers) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(Threads, ACounterRaisedFromTwoThreadsLosesNoStep) {
  // val_inc reads the counter and writes it back: two threads whose read
  // and write interleaved would lose steps.
  const int fd = add("at24c64");
  ASSERT_GT(fd, 0);
  ASSERT_EQ(val_set(fd, 0), 0);
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (val_inc(fd, 1) != 0) ++failed;
    });
  for (auto &t : workers) t.join();
  EXPECT_EQ(failed, 0);
  kt_long value = -1;
  ASSERT_EQ(val_read(fd, &value), 0);
  EXPECT_EQ(value, 2000);
}

TEST_F(Threads, FourHandlesFourThreads) {
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(add("at24c64"));
  for (int fd : fds) ASSERT_GT(fd, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) workers.emplace_back([&, w] { wrong += write_and_read(fds[w], w, 1000); });
  for (auto &t : workers) t.join();
  EXPECT_EQ(wrong, 0);
  // Each card holds its own worker's last block and nothing of the others'.
  for (int w = 0; w < 4; ++w) {
    Bytes mine(40), other(40);
    ASSERT_EQ(srd_24c64(fds[w], kt_int(w * 256), 40, mine.data()), 0);
    EXPECT_EQ(mine[0], static_cast<unsigned char>(w * 31 + 999 * 7));
    ASSERT_EQ(srd_24c64(fds[w], kt_int(((w + 1) % 4) * 256), 40, other.data()), 0);
    EXPECT_EQ(other, Bytes(40, 0xFF)) << w;
  }
}

TEST_F(Threads, AWaitOnOneHandleHoldsUpNoOther) {
  const int slow = add("at24c64");
  const int quick = add("at24c64");
  ASSERT_GT(slow, 0);
  ASSERT_GT(quick, 0);
  ASSERT_TRUE(reader(0).sim->add_faults("silence"));  // the first reader's next call waits out its limit
  std::atomic<bool> waiting_done{false};
  std::thread waiter([&] {
    kt_int state;
    EXPECT_EQ(get_status0(slow, &state), KT_ERR_TIMEOUT);
    waiting_done = true;
  });
  // The silent reader has the request: the waiter holds its handle now.
  EXPECT_TRUE(testing_support::eventually([&] { return reader(0).sim->counters().faults == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  kt_int state = -1;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(get_status(quick, &state), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(waiting_done);
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  waiter.join();
}

TEST_F(Threads, ACallWaitingForAHandleThatIsClosedGetsThePortError) {
  const int fd = add("at24c64");
  ASSERT_GT(fd, 0);
  std::atomic<int> after_close{0}, other{0}, calls{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      // Until the handle is closed, then a few calls more.
      for (int i = 0, late = 0; i < 100000 && late < 10; ++i) {
        kt_int state;
        const int rc = get_status(fd, &state);
        ++calls;
        if (rc == KT_ERR_PORT) ++after_close, ++late;
        else if (rc != 0) ++other;
      }
    });
  // Closed while the workers are calling.
  EXPECT_TRUE(testing_support::eventually([&] { return calls >= 6; }));
  EXPECT_EQ(ic_exit(fd), 0);
  reader(0).fd = -1;
  for (auto &t : workers) t.join();
  EXPECT_EQ(other, 0);
  EXPECT_GT(after_close, 0);
}

}  // namespace
