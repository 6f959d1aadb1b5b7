#include "issue_by_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <system_error>

#include "base/files.h"
#include "calls/files.h"
#include "demo.h"
#include "texts.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Why a statement failed, in the demo's own words: the loop's reasons are
// written for the command-line tool's English.
std::string failure_reason(const ktic::calls::ReplayResult &r) {
  if (r.code == ktic::calls::kReplayFileError) return text(Text::IssueFileMistake);
  return line<Text::IssueCallFailed>(r.code);
}

}  // namespace

void Issuing::PageCalls::record(const CardCall &call) {
  if (!on_) return;
  const ktic::calls::Recorder::Note note = calls_.record({call.name, call.args, call.data, call.sw});
  using Outcome = ktic::calls::Recorder::Outcome;
  if (note.outcome == Outcome::kCannotReplay)
    owner_.say(line<Text::IssueNotRecorded>(call.name + std::string(demo::text(Text::NotReplayable))));
  else if (note.outcome == Outcome::kFull)
    owner_.say(line<Text::IssueNotRecorded>(call.name + std::string(demo::text(Text::RecordingFull))));
}

// The loop's events as the page's lines.
class Issuing::LoopLines : public ktic::calls::IssueEvents {
 public:
  explicit LoopLines(Issuing &owner) : owner_(owner) {}
  void insert_card() override { owner_.say(text(Text::InsertCard)); }
  void change_card() override { owner_.say(text(Text::IssueChangeCard)); }
  void failed(const ktic::calls::ReplayResult &r) override {
    owner_.say(line<Text::IssueFailedAt>(r.index));
    owner_.say(failure_reason(r));
  }
  void issued(long long number) override {
    // Shown on the form while the run goes on, not only at its end.
    owner_.counter_.store(number + 1);
    ++owner_.issued_in_run_;
    owner_.say(line<Text::IssuedCount>(number));
  }
  void finished(ktic::calls::IssueEnd end) override {
    using ktic::calls::IssueEnd;
    switch (end) {
      case IssueEnd::kFailed: break;  // its line is out already
      case IssueEnd::kStatusFailed: owner_.say(text(Text::IssueStatusFailed)); break;
      case IssueEnd::kEjectFailed: owner_.say(text(Text::EjectFailed)); break;
      case IssueEnd::kBusy: owner_.say(text(Text::IssueBusy)); break;
      case IssueEnd::kDone:
        if (owner_.run_cards_ > 0) owner_.say(line<Text::IssueCountReached>(owner_.issued_in_run_.load()));
        owner_.say(text(Text::IssuingEnded));
        break;
      case IssueEnd::kStopped:
      case IssueEnd::kNoCard: owner_.say(text(Text::IssuingEnded)); break;
    }
  }

 private:
  Issuing &owner_;
};

Issuing::Issuing() = default;

Issuing::~Issuing() { stop_and_wait(); }

Issuing &issuing() {
  static Issuing shared;
  return shared;
}

void Issuing::say(const std::string &text_line) {
  std::lock_guard<std::mutex> l(mu_);
  if (lines_) lines_->issue_line(text_line);
}

void Issuing::forget(IssueLines *lines) {
  std::lock_guard<std::mutex> l(mu_);
  if (lines_ == lines) lines_ = nullptr;
}

std::string Issuing::issue_file() const {
  std::lock_guard<std::mutex> l(mu_);
  return issue_file_;
}

std::string Issuing::recording_file() const {
  std::lock_guard<std::mutex> l(mu_);
  return recording() ? record_file_ : std::string();
}

void Issuing::stop_and_wait() {
  stop_.request();
  if (worker_.joinable()) worker_.join();
}

void Issuing::join_finished() {
  if (worker_.joinable() && !running_) worker_.join();
}

IssueResult Issuing::confirm(IssueMode mode, const std::string &file, Demo &demo, IssueLines &lines,
                             const IssueAsk &ask) {
  {
    std::lock_guard<std::mutex> l(mu_);
    lines_ = &lines;
  }
  join_finished();
  switch (mode) {
    case IssueMode::EndRecord: return end_recording(lines, ask);
    case IssueMode::EndIssue:
      if (!running_) return IssueResult::Nothing;
      mode_ = IssueMode::Idle;
      // Wakes the loop's waits at once; the loop says "发卡结束" itself.
      stop_.request();
      return IssueResult::StopRequested;
    case IssueMode::Record:
    case IssueMode::Issue: break;
    case IssueMode::Idle: return IssueResult::Nothing;
  }
  if (file.empty()) return IssueResult::Nothing;
  if (file.size() > kFileNameMax) {
    if (ask.error) ask.error(line<Text::IssueFileNameTooLong>(kFileNameMax));
    return IssueResult::Refused;
  }
  if (mode == IssueMode::Record) return start_recording(file, lines, ask);
  // The file a recording goes to holds nothing until the recording ends:
  // issuing from it would count untouched cards as issued.
  if (recording() && same_file(file, recording_file())) {
    if (ask.error) ask.error(text(Text::IssueFileBeingRecorded));
    return IssueResult::Refused;
  }
  return start_issuing(file, demo, lines);
}

IssueResult Issuing::start_recording(const std::string &file, IssueLines &lines, const IssueAsk &ask) {
  const auto refuse = [&](Text t) {
    if (ask.error) ask.error(text(t));
    return IssueResult::Refused;
  };
  // The file the user named (a link to a regular file is that file), looked
  // at without blocking: only a regular file is overwritten, and a folder,
  // a FIFO or a device under the name is an error, not something to delete.
  ktic::base::Refusal seen;
  const int fd = ktic::base::open_regular(file, O_RDONLY, ktic::base::Links::Follow, seen);
  const bool exists = fd >= 0;
  if (exists) ::close(fd);
  if (!exists && seen.problem != ktic::base::Problem::Missing) return refuse(Text::IssueCreateFileFailed);
  if (exists && (!ask.overwrite || !ask.overwrite())) return IssueResult::Cancelled;
  // An empty recording in its place, made whole beside it: the old one is
  // never removed first, and nothing is written through a link but to the
  // file the user named.
  ktic::base::ReplaceOptions whole;
  whole.links = ktic::base::Links::Follow;
  if (!ktic::base::replace_file(file, "", whole))
    return refuse(exists ? Text::IssueOverwriteFailed : Text::IssueCreateFileFailed);
  {
    std::lock_guard<std::mutex> l(mu_);
    record_file_ = file;
  }
  recorder_.start();
  mode_ = IssueMode::Record;
  lines.issue_line(text(Text::RecordingStarted));
  return IssueResult::RecordingOn;
}

IssueResult Issuing::end_recording(IssueLines &lines, const IssueAsk &ask) {
  if (!recording()) return IssueResult::Nothing;
  recorder_.stop();
  const std::string recorded = recorder_.text();
  if (!recorded.empty()) {
    std::string path;
    {
      std::lock_guard<std::mutex> l(mu_);
      path = record_file_;
    }
    // Replaced whole: a crash while it is written leaves the file as it was.
    ktic::calls::FileRules anywhere;
    anywhere.any_path = true;
    std::string why;
    if (!ktic::calls::write_named(anywhere, path, false, std::vector<uint8_t>(recorded.begin(), recorded.end()), why)) {
      // The recording is kept and goes on: "结束记录" once more writes it
      // when the file can be written.
      recorder_.resume();
      if (ask.error) ask.error(text(Text::IssueCreateFileFailed));
      return IssueResult::Refused;
    }
  }
  if (!running_) mode_ = IssueMode::Idle;
  lines.issue_line(text(Text::RecordingEnded));
  return IssueResult::RecordingOff;
}

IssueResult Issuing::start_issuing(const std::string &file, Demo &demo, IssueLines &lines) {
  if (running_) {
    // A loop told to stop ends within its wait's wake-up; one still
    // running holds the card lock, so a second could not start anyway.
    if (!stop_.requested()) {
      lines.issue_line(text(Text::IssueBusy));
      return IssueResult::Busy;
    }
    worker_.join();
  } else if (worker_.joinable()) {
    worker_.join();
  }
  ktic::calls::IssueSettings settings = timing_;
  // Includes and output files of the issue file are taken from its folder.
  const fs::path folder = fs::path(file).parent_path();
  settings.files.folder = folder.empty() ? "." : folder.string();
  // A file that cannot run is said now, not after the issuer has put the
  // first card in.
  const ktic::calls::ReplayResult check = ktic::calls::check_file(file, ktic::calls::read_file, settings.files);
  if (check.code != 0) {
    lines.issue_line(line<Text::IssueFailedAt>(check.index));
    lines.issue_line(failure_reason(check));
    return IssueResult::Refused;
  }
  stop_.reset();
  settings.cards = cards_;
  settings.feeder = feeder_;
  run_cards_ = settings.cards;
  issued_in_run_ = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    issue_file_ = file;
  }
  running_ = true;
  mode_ = IssueMode::Issue;
  settings.card_lock = nullptr;  // the demo's own lock, taken below
  std::promise<bool> started;
  std::future<bool> took_lock = started.get_future();
  worker_ = std::thread([this, file, settings, &demo, started = std::move(started)]() mutable {
    std::unique_lock<std::mutex> hold = demo.try_card_operation();
    if (!hold.owns_lock()) {
      running_ = false;
      started.set_value(false);
      return;
    }
    // Said here, with the lock held, so that it comes before the loop's
    // own lines.
    say(text(Text::IssueStartIssuing));
    started.set_value(true);
    LoopLines events(*this);
    long long counter = counter_.load();
    ktic::calls::issue_cards(demo.handle(), file, counter, stop_, events, settings);
    counter_.store(counter);
    IssueMode issuing_mode = IssueMode::Issue;
    mode_.compare_exchange_strong(issuing_mode, IssueMode::Idle);
    hold.unlock();
    running_ = false;
  });
  if (!took_lock.get()) {
    worker_.join();
    mode_ = IssueMode::Idle;
    lines.issue_line(text(Text::IssueBusy));
    return IssueResult::Busy;
  }
  return IssueResult::IssuingStarted;
}

}  // namespace demo
