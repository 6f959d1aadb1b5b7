// The runs of bytes the user changed since the last read or successful
// write, in the order they were opened; "写卡" writes them run by run.
#pragma once

#include <cstddef>
#include <vector>

namespace demo {

struct Run {
  unsigned start;
  unsigned length;
  bool operator==(const Run &o) const { return start == o.start && length == o.length; }
};

class ChangeList {
 public:
  // Typing opens at most this many runs; the run that reaches it brings
  // the "write first" message.
  static constexpr size_t kTypingRuns = 460;
  // Pasting a page may open up to this many.
  static constexpr size_t kPasteRuns = 499;

  enum class Added {
    Recorded,    // the address is in the list
    ReachedMax,  // it opened the last run allowed
    Full,        // it needed a run past the limit: not recorded
  };

  // Records a changed address: the current run grows when the address
  // follows it, stays when it is its last byte, and otherwise a new run
  // opens, as long as fewer than max_runs are open. A change that would
  // need more is refused rather than folded into another run, which would
  // write bytes the user never changed or lose one that was.
  Added add(unsigned addr, size_t max_runs) {
    if (!runs_.empty()) {
      Run &cur = runs_.back();
      if (addr == cur.start + cur.length) {
        ++cur.length;
        return Added::Recorded;
      }
      if (addr + 1 == cur.start + cur.length) return Added::Recorded;
    }
    if (runs_.size() >= max_runs) return Added::Full;
    runs_.push_back({addr, 1});
    return runs_.size() == max_runs ? Added::ReachedMax : Added::Recorded;
  }
  // Whether the next change of addr needs no new run.
  bool extends(unsigned addr) const {
    if (runs_.empty()) return false;
    const Run &cur = runs_.back();
    return addr == cur.start + cur.length || addr + 1 == cur.start + cur.length;
  }

  bool contains(unsigned addr) const {
    for (const Run &r : runs_)
      if (addr >= r.start && addr < r.start + r.length) return true;
    return false;
  }
  bool empty() const { return runs_.empty(); }
  size_t size() const { return runs_.size(); }
  const std::vector<Run> &runs() const { return runs_; }
  void clear() { runs_.clear(); }
  bool operator==(const ChangeList &o) const { return runs_ == o.runs_; }

 private:
  std::vector<Run> runs_;
};

}  // namespace demo
