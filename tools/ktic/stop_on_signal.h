// Ctrl-C and SIGTERM during an issue run: the signals are taken by a
// thread of their own and turned into a stop request.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "calls/issue_loop.h"

namespace ktic::tool {

// Ctrl-C or SIGTERM during a run asks the loop to stop: the card in hand is
// finished and ejected, no further card is started. The signals are taken
// by a thread of its own with sigwait (a handler may not wake a waiting
// thread), blocked everywhere else while the run lasts.
class StopOnSignal {
 public:
  explicit StopOnSignal(calls::IssueStop &stop) : stop_(stop) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this] {
      int sig = 0;
      if (sigwait(&set_, &sig) == 0 && !done_) {
        signalled_ = true;
        stop_.request();
      }
    });
  }
  ~StopOnSignal() {
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);  // ends the sigwait
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  bool signalled() const { return signalled_; }

 private:
  calls::IssueStop &stop_;
  sigset_t set_, old_;
  std::atomic<bool> done_{false}, signalled_{false};
  std::thread thread_;
};

}  // namespace ktic::tool
