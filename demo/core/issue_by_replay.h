// Card issuing in the demo: recording what the card pages do into an issue
// file ("*.dst") and issuing cards by replaying it, card after card, on a
// worker. The state is process-wide, as the pages share it: a recording
// started on one page goes on on the next, and any page may stop issuing.
//
// The issue dialog's "确定" is confirm(); what it shows goes to the page
// that opened the dialog through IssueLines, and the questions it asks
// (overwrite an existing file, an error box) through IssueAsk.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "calls/issue_loop.h"
#include "calls/recorder.h"
#include "page_recorder.h"

namespace demo {

class Demo;

// The dialog's radio buttons, in their order; Idle is the state between.
enum class IssueMode { Idle = -1, Record = 0, EndRecord = 1, Issue = 2, EndIssue = 3 };

// Where the lines of recording and issuing go: the page that opened the
// dialog. Called from any thread (the issue worker, a page's worker).
class IssueLines {
 public:
  virtual ~IssueLines() = default;
  virtual void issue_line(const std::string &line) = 0;
};

// The questions "确定" may ask, on the dialog's thread.
struct IssueAsk {
  // The overwrite dialog for an existing file: true to overwrite it.
  std::function<bool()> overwrite;
  // An error box titled "错误警告" with this text.
  std::function<void(const std::string &)> error;
};

// What "确定" did.
enum class IssueResult {
  Nothing,          // no file name, or nothing to do
  Refused,          // an error was shown; the state is as it was
  Cancelled,        // the overwrite dialog's Cancel: no recording
  RecordingOn,      // "开始发卡记录"
  RecordingOff,     // "结束发卡记录"
  IssuingStarted,   // "开始发卡": the loop runs and holds the card lock
  Busy,             // the card-operation lock was held: nothing started
  StopRequested,    // the loop was told to stop (it says "发卡结束")
};

class Issuing {
 public:
  static constexpr size_t kFileNameMax = 128;

  Issuing();
  // Stops a running loop and waits for it.
  ~Issuing();
  Issuing(const Issuing &) = delete;
  Issuing &operator=(const Issuing &) = delete;

  // The recorder for the pages: always the same object, so a page may keep
  // it; it writes down the pages' successful card-changing calls while
  // recording is on and does nothing otherwise.
  CallRecorder *recorder() { return &recorder_; }

  // "确定" with the dialog's mode and file name. demo gives the reader and
  // its card-operation lock to the issue loop; lines get the page's lines
  // until the page says forget().
  IssueResult confirm(IssueMode mode, const std::string &file, Demo &demo, IssueLines &lines, const IssueAsk &ask);

  // The page that was given lines is closing: nothing more goes to it.
  void forget(IssueLines *lines);
  // Stops a running loop and waits until it has ended.
  void stop_and_wait();

  IssueMode mode() const { return mode_.load(); }
  bool recording() const { return recorder_.on(); }
  bool running() const { return running_.load(); }
  // The number the next issued card gets: 1 at the start, never reset.
  long long counter() const { return counter_.load(); }
  // The file the recording goes to ("" when not recording).
  std::string recording_file() const;
  // The recording so far.
  std::string recorded_text() const { return recorder_.text(); }

  // The loop's waits (tests shorten them); files and locks are set here.
  void set_timing(const ktic::calls::IssueSettings &s) { timing_ = s; }

  // "开始发卡" issues this many cards (0: until "结束发卡"), with or without
  // an automatic feeder (which puts the next card in as soon as one is
  // ejected). Taken when the next run starts.
  void set_card_count(long long cards) { cards_ = cards < 0 ? 0 : cards; }
  void set_feeder(bool on) { feeder_ = on; }
  long long card_count() const { return cards_.load(); }
  bool feeder() const { return feeder_.load(); }
  // Cards issued by the run going on (or the last one), and the file it
  // issues from: what the pages' banner shows.
  long long issued_in_run() const { return issued_in_run_.load(); }
  long long run_cards() const { return run_cards_.load(); }
  std::string issue_file() const;

 private:
  // Feeds the pages' calls to the recording while it is on; a call that
  // cannot be recorded (too large, not replayable) gets a line.
  class PageCalls : public CallRecorder {
   public:
    explicit PageCalls(Issuing &owner) : owner_(owner) {}
    void record(const CardCall &call) override;
    void start() {
      calls_.clear();
      on_ = true;
    }
    void stop() { on_ = false; }
    void resume() { on_ = true; }
    bool on() const { return on_.load(); }
    std::string text() const { return calls_.text(); }
    size_t statements() const { return calls_.statements(); }

   private:
    Issuing &owner_;
    ktic::calls::Recorder calls_;
    std::atomic<bool> on_{false};
  };
  class LoopLines;

  IssueResult start_recording(const std::string &file, IssueLines &lines, const IssueAsk &ask);
  IssueResult end_recording(IssueLines &lines, const IssueAsk &ask);
  IssueResult start_issuing(const std::string &file, Demo &demo, IssueLines &lines);
  void say(const std::string &line);
  void join_finished();

  PageCalls recorder_{*this};
  std::atomic<IssueMode> mode_{IssueMode::Idle};
  std::atomic<long long> counter_{1};
  std::atomic<bool> running_{false};
  std::atomic<long long> cards_{0}, run_cards_{0}, issued_in_run_{0};
  std::atomic<bool> feeder_{false};
  ktic::calls::IssueStop stop_;
  ktic::calls::IssueSettings timing_;
  std::thread worker_;

  mutable std::mutex mu_;  // the two below
  std::string record_file_;
  std::string issue_file_;
  IssueLines *lines_ = nullptr;
};

// The process's issue state, shared by every page.
Issuing &issuing();

}  // namespace demo
