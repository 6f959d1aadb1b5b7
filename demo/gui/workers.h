// The worker threads of a window: its card and reader calls run there, so
// a reader that does not answer holds a worker, never the window. idle()
// counts the jobs whose last report has not yet reached the window: a job
// ends on the window's thread, after the reports it queued there.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>

namespace demo {

class Workers {
 public:
  Workers(QObject *window, int threads) : window_(window) { pool_.setMaxThreadCount(threads); }
  ~Workers() { wait(); }
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;

  bool idle() const { return running_ == 0; }
  // Runs work on a worker, then done (if any) on the window's thread.
  void run(std::function<void()> work, std::function<void()> done = {}) {
    ++running_;
    pool_.start([this, work, done] {
      work();
      QMetaObject::invokeMethod(
          window_,
          [this, done] {
            --running_;
            if (done) done();
          },
          Qt::QueuedConnection);
    });
  }
  // Drops the jobs not yet started and waits for the running ones.
  void wait() {
    pool_.clear();
    pool_.waitForDone();
  }

 private:
  QObject *window_;
  QThreadPool pool_;
  int running_ = 0;
};

}  // namespace demo
