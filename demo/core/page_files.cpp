// The page's image in files: saved, loaded into the change list, and
// compared with the card in the slot.
#include <algorithm>
#include <cstring>

#include "card_file.h"
#include "page_model.h"
#include "texts.h"

namespace demo {

namespace {

// Differences listed one by one; the rest are counted.
constexpr size_t kListedDifferences = 8;

// An image file of the page's card, or the line that says why not.
bool read_or_say(const CardRow &row, const std::string &path, ImageFileBytes *file, DemoEvents &events) {
  std::string why;
  if (read_image_file(row, path, file, &why)) return true;
  events.status_line(why);
  return false;
}

int ones(uint8_t v) {
  int n = 0;
  for (; v; v &= static_cast<uint8_t>(v - 1)) ++n;
  return n;
}

}  // namespace

bool PageModel::save_image(const std::string &path, bool kept) {
  std::vector<uint8_t> memory, security, flags;
  bool shown = false, protection = false, any_read = false;
  size_t edits = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    memory.assign(image_.data(), image_.data() + row_.size);
    security = security_;
    shown = code_shown_;
    protection = protection_read_;
    any_read = std::any_of(states_.begin(), states_.end(), [](ByteState s) { return s != ByteState::Blank; });
    edits = changes_.size();
    for (size_t a = 0; a < protection_size(row_); ++a) flags.push_back(image_.writable(a) ? 1 : 0);
  }
  const std::string bytes = kept ? kept_form(row_, memory.data(), security) : plain_form(row_, memory.data());
  std::string why;
  if (!write_image_file(path, bytes, &why)) {
    events_.status_line(line<Text::ImageSaveFailed>(why));
    return false;
  }
  events_.status_line(line<Text::ImageSaved>(path, bytes.size()));
  if (edits) events_.status_line(line<Text::ImageHasEdits>(edits));
  if (!any_read) say(Text::ImageNotRead);
  if (kept && security_size(row_) && !shown) say(Text::ImageCodeUnknown);
  if (protection_size(row_)) {
    // Flags the page has only assumed (every byte writable after a read)
    // would tell of a card that does not exist.
    if (!protection) {
      say(Text::ImageProtectionUnknown);
    } else {
      const std::string prot = protection_path(path);
      if (write_image_file(prot, std::string(flags.begin(), flags.end()), &why))
        events_.status_line(line<Text::ImageProtectionSaved>(prot));
      else
        events_.status_line(line<Text::ImageSaveFailed>(why));
    }
  }
  return true;
}

bool PageModel::load_image(const std::string &path) {
  ImageFileBytes file;
  if (!read_or_say(row_, path, &file, events_)) return false;
  size_t stored = 0, locked = 0;
  bool full = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    begin_edit();
    for (unsigned a = 0; a < row_.size; ++a) {
      if (image_[a] == file.memory[a]) continue;
      if (locked_at(a, 0)) {
        ++locked;
        continue;
      }
      if (!changes_.extends(a) && changes_.size() >= ChangeList::kPasteRuns) {
        full = true;
        break;
      }
      store(a, file.memory[a]);
      changes_.add(a, ChangeList::kPasteRuns);
      ++stored;
    }
    std::fill(differs_.begin(), differs_.end(), false);
    end_edit();
  }
  events_.repaint();
  events_.status_line(line<Text::ImageLoaded>(path, stored));
  if (locked) events_.status_line(line<Text::ImageLoadLocked>(locked));
  if (full) say(Text::TooMuchInput);
  if (!file.security.empty()) say(Text::ImageSecurityNotLoaded);
  return true;
}

bool PageModel::read_security(int dev, std::vector<uint8_t> *security, bool *code_shown) {
  const SecurityOps &s = row_.security;
  unsigned char code[3] = {};
  kt_int count = 0;
  if (!offer(s.read_error_counter.fn(dev, &count), {s.read_error_counter.name, {}, {}})) return false;
  if (!offer(s.read_code.fn(dev, 3, code), {s.read_code.name, {3}, {}})) return false;
  const std::vector<uint8_t> read(code, code + 3);
  {
    std::lock_guard<std::mutex> l(mu_);
    *code_shown = read != std::vector<uint8_t>(3, 0) || (presented_ && *presented_ == read);
  }
  security->assign(1, static_cast<uint8_t>((1u << std::min<kt_int>(count, 8)) - 1));
  security->insert(security->end(), read.begin(), read.end());
  return true;
}

bool PageModel::read_protection(int dev, std::vector<uint8_t> *flags) {
  const SecurityOps &s = row_.security;
  flags->assign(protection_size(row_), 1);
  if (s.read_protection) {
    uint8_t bits[4] = {};
    if (!offer(s.read_protection.fn(dev, 4, bits), {s.read_protection.name, {4}, {}})) return false;
    for (unsigned a = 0; a < s.guarded && a < flags->size(); ++a) (*flags)[a] = (bits[a / 8] & (0x80u >> (a % 8))) ? 1 : 0;
    return true;
  }
  if (s.read_with_protection) {
    const unsigned reach = s.protected_reach;
    std::vector<uint8_t> pairs(2 * reach);
    if (!offer(s.read_with_protection.fn(dev, 0, static_cast<kt_int>(reach), pairs.data()),
               {s.read_with_protection.name, {0, static_cast<long>(reach)}, {}}))
      return false;
    // Past the reach (the SLE4428's counter and code) nothing is ever
    // protected.
    for (unsigned a = 0; a < reach && a < flags->size(); ++a) (*flags)[a] = pairs[2 * a + 1] ? 1 : 0;
    return true;
  }
  return false;
}

bool PageModel::compare_image(const std::string &path) {
  ImageFileBytes file;
  if (!read_or_say(row_, path, &file, events_)) return false;
  std::string why;
  std::vector<uint8_t> file_flags;
  bool no_flags_file = false;
  if (protection_size(row_) &&
      !read_protection_file(row_, protection_path(path), &file_flags, &why, &no_flags_file) && !no_flags_file) {
    events_.status_line(why);
    return false;
  }

  std::unique_lock<std::mutex> hold = demo_.card_operation();
  say(Text::Comparing);
  const int dev = demo_.handle();
  std::vector<uint8_t> card(row_.size, 0xFF);
  unsigned first = 0;
  if (!read_card(dev, card, &first)) {
    say(Text::ReadFailed);
    say_why_read_failed(dev);
    return false;
  }
  const unsigned n = row_.addressing == Addressing::Flash ? row_.page_length : row_.size;
  if (row_.addressing == Addressing::Flash) events_.status_line(line<Text::CompareScopePage>(first / row_.page_length));

  std::vector<unsigned> diff;
  for (unsigned a = first; a < first + n; ++a)
    if (card[a] != file.memory[a]) diff.push_back(a);
  {
    std::lock_guard<std::mutex> l(mu_);
    std::fill(differs_.begin(), differs_.end(), false);
    for (unsigned a : diff) differs_[a] = true;
  }
  if (diff.empty()) {
    events_.status_line(line<Text::CompareSame>(n));
  } else {
    events_.status_line(line<Text::CompareDiffers>(diff.size()));
    for (size_t i = 0; i < diff.size() && i < kListedDifferences; ++i)
      events_.status_line(line<Text::CompareByte>(diff[i], address_digits(), card[diff[i]], file.memory[diff[i]]));
    if (diff.size() > kListedDifferences) events_.status_line(line<Text::CompareMore>(diff.size() - kListedDifferences));
  }

  // The security memory: the counter always; the code only where the card
  // shows it (else both read 00 00 00, and agreeing would prove nothing).
  if (!file.security.empty()) {
    std::vector<uint8_t> sec;
    bool shown = false;
    if (!read_security(dev, &sec, &shown)) {
      say(Text::ErrorCountReadFailed);
    } else {
      const int card_tries = ones(sec[0]), file_tries = ones(file.security[0]);
      if (card_tries != file_tries) events_.status_line(line<Text::CompareCounter>(card_tries, file_tries));
      if (!shown)
        say(Text::CompareCodeSkipped);
      else if (!std::equal(sec.begin() + 1, sec.end(), file.security.begin() + 1))
        say(Text::CompareCodeDiffers);
    }
  }
  if (!file_flags.empty()) {
    std::vector<uint8_t> flags;
    if (!read_protection(dev, &flags)) {
      say(Text::ReadFailed);
    } else {
      size_t differing = 0;
      for (size_t a = 0; a < flags.size(); ++a)
        if ((flags[a] != 0) != (file_flags[a] != 0)) ++differing;
      if (differing) events_.status_line(line<Text::CompareProtection>(differing));
    }
  }
  events_.repaint();
  return true;
}

}  // namespace demo
