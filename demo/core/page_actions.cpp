// The page's buttons as library calls: read, write per changed run, write
// all, erase and eject, each under the card-operation lock.
#include <algorithm>
#include <cstring>

#include "link/reader_status.h"
#include "page_model.h"
#include "texts.h"

namespace demo {

namespace {

std::vector<uint8_t> bytes_of(const std::vector<uint8_t> &image, unsigned from, unsigned n) {
  return std::vector<uint8_t>(image.begin() + from, image.begin() + from + n);
}

long L(unsigned v) { return static_cast<long>(v); }
kt_int K(unsigned v) { return static_cast<kt_int>(v); }

}  // namespace

void PageModel::say(Text t) { events_.status_line(text(t)); }

bool PageModel::offer(int rc, CardCall call) {
  last_rc_ = rc;
  if (rc < 0) return false;
  recorder_->record(call);
  return true;
}

// Reads what the page's read covers into a copy of the image; *first is
// where the bytes read begin (the current page of the AT45D041).
bool PageModel::read_card(int dev, std::vector<uint8_t> &image, unsigned *first) {
  *first = 0;
  unsigned char *buf = image.data();
  switch (row_.addressing) {
    case Addressing::Bytes:
      return offer(row_.read.fn(dev, 0, K(row_.size), buf), {row_.read.name, {0, L(row_.size)}, {}});
    case Addressing::Words:
      return offer(row_.read.fn(dev, 0, K(row_.size / 2), buf), {row_.read.name, {0, L(row_.size / 2)}, {}});
    case Addressing::Flash: {
      const unsigned idx = page() - 1;
      *first = idx * row_.page_length;
      return offer(row_.zoned_read.fn(dev, K(idx), 0, K(row_.page_length), buf + *first),
                   {row_.zoned_read.name, {L(idx), 0, L(row_.page_length)}, {}});
    }
    case Addressing::Zoned:
      return offer(row_.zoned_read.fn(dev, 0, 0, K(row_.size), buf), {row_.zoned_read.name, {0, 0, L(row_.size)}, {}});
  }
  return false;
}

// One changed run as the card's write calls take it. On the AT88SC cards a
// run that crosses into another zone's numbering is cut there, so that each
// call stays inside the zone it names.
bool PageModel::write_run(int dev, unsigned start, unsigned length, const std::vector<uint8_t> &image) {
  switch (row_.addressing) {
    case Addressing::Bytes:
      return offer(row_.write.fn(dev, K(start), K(length), image.data() + start),
                   {row_.write.name, {L(start), L(length)}, bytes_of(image, start, length)});
    case Addressing::Words: {
      const unsigned word = start / 2;
      const unsigned words = length / 2 + ((start % 2 != 0 || length % 2 != 0) ? 1 : 0);
      const unsigned from = word * 2;
      return offer(row_.write.fn(dev, K(word), K(words), image.data() + from),
                   {row_.write.name, {L(word), L(words)}, bytes_of(image, from, words * 2)});
    }
    case Addressing::Flash: {
      const unsigned page = start / row_.page_length, off = start % row_.page_length;
      return offer(row_.zoned_write.fn(dev, K(page), K(off), K(length), image.data() + start),
                   {row_.zoned_write.name, {L(page), L(off), L(length)}, bytes_of(image, start, length)});
    }
    case Addressing::Zoned: {
      const unsigned end = start + length;
      for (unsigned s = start; s < end;) {
        const ZoneStart &z = zone_start(*row_.zone_map, s);
        const unsigned e = std::min(end, zone_end(*row_.zone_map, s, row_.size));
        if (s < z.base) return false;  // bytes the zone's numbering cannot reach
        if (!offer(
                row_.zoned_write.fn(dev, K(static_cast<unsigned>(z.zone)), K(s - z.base), K(e - s), image.data() + s),
                {row_.zoned_write.name, {z.zone, L(s - z.base), L(e - s)}, bytes_of(image, s, e - s)}))
          return false;
        s = e;
      }
      return true;
    }
  }
  return false;
}

bool PageModel::erase_run(int dev, unsigned start, unsigned length) {
  switch (row_.erase) {
    case Erase::Runs:
      return offer(row_.erase_run.fn(dev, K(start), K(length)), {row_.erase_run.name, {L(start), L(length)}, {}});
    case Erase::Starts: return offer(row_.erase_start.fn(dev, K(start)), {row_.erase_start.name, {L(start)}, {}});
    case Erase::ZonedRuns: {
      const unsigned end = start + length;
      for (unsigned s = start; s < end;) {
        const ZoneStart &z = zone_start(*row_.zone_map, s);
        const unsigned e = std::min(end, zone_end(*row_.zone_map, s, row_.size));
        if (s < z.base) return false;
        if (!offer(row_.erase_zoned.fn(dev, K(static_cast<unsigned>(z.zone)), K(s - z.base), K(e - s)),
                   {row_.erase_zoned.name, {z.zone, L(s - z.base), L(e - s)}, {}}))
          return false;
        s = e;
      }
      return true;
    }
    case Erase::None:
    case Erase::Whole: break;
  }
  return false;
}

PageModel::Outcome PageModel::each_run(const std::function<bool(int, const Run &, const std::vector<uint8_t> &)> &fn,
                                       bool clear) {
  ChangeList runs;
  std::vector<uint8_t> image;
  {
    std::lock_guard<std::mutex> l(mu_);
    runs = changes_;
    image.assign(image_.data(), image_.data() + row_.size);
  }
  if (runs.empty()) return Outcome::Empty;
  const int dev = demo_.handle();
  for (const Run &r : runs.runs())
    if (!fn(dev, r, image)) return Outcome::Failed;
  if (clear) {
    std::lock_guard<std::mutex> l(mu_);
    // Keys typed while the calls ran stay listed for the next write.
    if (changes_ == runs) {
      changes_.clear();
      forget_edits();
    }
  }
  return Outcome::Done;
}

// "写卡" and the menus' writes per changed run. protect_written: the
// calls protected what they wrote, and the page's flags say so.
void PageModel::run_writes(const std::function<bool(int, const Run &, const std::vector<uint8_t> &)> &fn,
                           bool protect_written) {
  std::vector<Run> runs = this->runs();
  if (runs.empty()) {
    say(Text::EnterDataFirst);
    return;
  }
  say(Text::Writing);
  const Outcome o = each_run(fn, true);
  if (o == Outcome::Done) {
    {
      std::lock_guard<std::mutex> l(mu_);
      data_read_ = false;
      std::fill(differs_.begin(), differs_.end(), false);
      for (const Run &r : runs)
        for (unsigned a = r.start; a < r.start + r.length; ++a) {
          states_[a] = ByteState::Written;
          if (protect_written) image_.set_writable(a, false);
        }
    }
    say(Text::WriteDone);
    say(Text::WrittenNotReadBack);
    events_.repaint();
  } else {
    say(o == Outcome::Empty ? Text::EnterDataFirst : Text::WriteFailed);
  }
}

void PageModel::read() {
  std::unique_lock<std::mutex> hold = demo_.card_operation();
  say(Text::Reading);
  std::vector<uint8_t> image;
  {
    std::lock_guard<std::mutex> l(mu_);
    image.assign(image_.data(), image_.data() + row_.size);
  }
  unsigned first = 0;
  const int dev = demo_.handle();
  if (!read_card(dev, image, &first)) {
    // The image and the changes the user made stay as they were.
    say(Text::ReadFailed);
    say_why_read_failed(dev);
    return;
  }
  const unsigned n = row_.addressing == Addressing::Flash ? row_.page_length : row_.size;
  {
    std::lock_guard<std::mutex> l(mu_);
    std::memcpy(image_.data(), image.data(), row_.size);
    image_.allow_all();
    protection_read_ = false;
    data_read_ = true;
    std::fill(states_.begin() + first, states_.begin() + first + n, ByteState::Read);
    std::fill(differs_.begin(), differs_.end(), false);
    changes_.clear();
    forget_edits();
  }
  say(Text::ReadDone);
  events_.repaint();
  show_code_and_counter(dev);
}

// The SLE4442's code and counter after a read. The card reads its code as
// 00 00 00 until the code has been presented: such zeros are not shown as
// the code (someone would present them and spend a try), unless 00 00 00
// is the code this page presented.
void PageModel::show_code_and_counter(int dev) {
  const SecurityOps &s = row_.security;
  std::vector<uint8_t> security;
  if (s.read_error_counter) security.push_back(0);
  if (s.read_code) {
    unsigned char code[3] = {};
    if (offer(s.read_code.fn(dev, 3, code), {s.read_code.name, {3}, {}})) {
      std::vector<uint8_t> read(code, code + 3);
      bool shown = false;
      {
        std::lock_guard<std::mutex> l(mu_);
        shown = read != std::vector<uint8_t>(3, 0) || (presented_ && *presented_ == read);
        code_shown_ = shown;
      }
      if (shown)
        events_.status_line(line<Text::CardPasswordIs>(code[0], code[1], code[2]));
      else
        say(Text::CodeNotVerified);
      security.insert(security.end(), read.begin(), read.end());
    } else {
      say(Text::CardPasswordReadFailed);
      security.clear();
    }
  }
  if (s.read_error_counter) {
    kt_int count = 0;
    if (offer(s.read_error_counter.fn(dev, &count), {s.read_error_counter.name, {}, {}})) {
      events_.status_line(line<Text::ErrorCountIs>(count));
      say_tries(count);
      // The counter's bits go from the highest down, so its byte is the
      // low `count` bits set.
      if (!security.empty()) security[0] = static_cast<uint8_t>((1u << std::min<kt_int>(count, 8)) - 1);
    } else {
      say(Text::ErrorCountReadFailed);
      security.clear();
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  security_ = security;
}

// The warnings that go with a number of tries left (none for more than one).
void PageModel::say_tries(int tries) {
  if (tries == 1) say(Text::LastTryLeft);
  if (tries == 0) say(Text::CodeLocked);
}

void PageModel::say_why_read_failed(int dev) {
  const int rc = last_rc_;
  kt_int state = 0;
  if (get_status0(dev, &state) == 0 && (state & 3) == 0) {
    say(Text::NoCardInSlot);
    return;
  }
  // The card does not answer this card type's commands: a card of another kind.
  if (rc == -ktic::reader_status::kNoAnswer || rc == -ktic::reader_status::kUnknown)
    events_.status_line(line<Text::NotThisCard>(card_name(row_.card)));
  else
    events_.status_line(line<Text::ReaderError>(rc));
}

void PageModel::write() {
  std::unique_lock<std::mutex> hold = demo_.card_operation();
  run_writes(
      [this](int dev, const Run &r, const std::vector<uint8_t> &img) { return write_run(dev, r.start, r.length, img); },
      false);
}

// The whole of what "全写" covers, as one call or zone by zone; *written
// gets the image ranges that were written.
bool PageModel::write_whole(int dev, const std::vector<uint8_t> &image, std::vector<Run> *written) {
  switch (row_.write_all) {
    case WriteAll::Range: {
      const unsigned first = row_.write_all_first, n = row_.write_all_length;
      written->push_back({first, n});
      if (row_.addressing == Addressing::Words)
        return offer(row_.write.fn(dev, K(first / 2), K(n / 2), image.data() + first),
                     {row_.write.name, {L(first / 2), L(n / 2)}, bytes_of(image, first, n)});
      return offer(row_.write.fn(dev, K(first), K(n), image.data() + first),
                   {row_.write.name, {L(first), L(n)}, bytes_of(image, first, n)});
    }
    case WriteAll::FlashPage: {
      const unsigned idx = page() - 1, first = idx * row_.page_length;
      written->push_back({first, row_.page_length});
      return offer(row_.zoned_write.fn(dev, K(idx), 0, K(row_.page_length), image.data() + first),
                   {row_.zoned_write.name, {L(idx), 0, L(row_.page_length)}, bytes_of(image, first, row_.page_length)});
    }
    case WriteAll::Zones:
      for (size_t i = 0; i < row_.write_all_zones->count; ++i) {
        const ZoneWrite &z = row_.write_all_zones->rows[i];
        if (!offer(row_.zoned_write.fn(dev, K(static_cast<unsigned>(z.zone)), K(z.offset), K(z.length),
                                       image.data() + z.first),
                   {row_.zoned_write.name, {z.zone, L(z.offset), L(z.length)}, bytes_of(image, z.first, z.length)}))
          return false;
        written->push_back({z.first, z.length});
      }
      return true;
    case WriteAll::None: break;
  }
  return false;
}

void PageModel::write_all() {
  if (row_.write_all == WriteAll::None) return;
  std::unique_lock<std::mutex> hold = demo_.card_operation();
  say(Text::Writing);
  std::vector<uint8_t> image;
  {
    std::lock_guard<std::mutex> l(mu_);
    image.assign(image_.data(), image_.data() + row_.size);
  }
  std::vector<Run> written;
  if (!write_whole(demo_.handle(), image, &written)) {
    say(Text::WriteFailed);
    return;
  }
  {
    // Runs that lie wholly in what was written are done; others (bytes
    // "全写" does not cover) wait for "写卡".
    std::lock_guard<std::mutex> l(mu_);
    data_read_ = false;
    std::fill(differs_.begin(), differs_.end(), false);
    for (const Run &w : written) std::fill(states_.begin() + w.start, states_.begin() + w.start + w.length, ByteState::Written);
    ChangeList left;
    for (const Run &r : changes_.runs()) {
      bool covered = false;
      for (const Run &w : written)
        if (r.start >= w.start && r.start + r.length <= w.start + w.length) covered = true;
      if (!covered)
        for (unsigned a = r.start; a < r.start + r.length; ++a) left.add(a, ChangeList::kPasteRuns + 1);
    }
    changes_ = left;
    forget_edits();
  }
  say(Text::WriteDone);
  say(Text::WrittenNotReadBack);
  events_.repaint();
}

void PageModel::erase() {
  if (row_.erase == Erase::None) return;
  std::unique_lock<std::mutex> hold = demo_.card_operation();
  if (row_.erase == Erase::Whole) {
    if (offer(row_.erase_whole.fn(demo_.handle()), {row_.erase_whole.name, {}, {}})) {
      {
        std::lock_guard<std::mutex> l(mu_);
        changes_.clear();
        forget_edits();
      }
      say(Text::EraseDone);
      events_.repaint();
    } else {
      say(Text::EraseError);
    }
    return;
  }
  say(Text::Erasing);
  switch (each_run(
      [this](int dev, const Run &r, const std::vector<uint8_t> &) { return erase_run(dev, r.start, r.length); },
      false)) {
    case Outcome::Empty: say(Text::EnterDataFirst); break;
    case Outcome::Done: say(Text::EraseDone); break;
    case Outcome::Failed: say(Text::EraseFailed); break;
  }
}

void PageModel::eject() {
  std::unique_lock<std::mutex> hold = demo_.card_operation();
  const int dev = demo_.handle();
  const bool ok = offer(auto_pull(dev), {"auto_pull", {}, {}});
  if (ok) {
    // The card that was presented to has gone.
    std::lock_guard<std::mutex> l(mu_);
    presented_.reset();
  }
  say(ok ? Text::EjectDone : Text::EjectFailed);
}

bool PageModel::can_close() { return demo_.try_card_operation().owns_lock(); }

}  // namespace demo
