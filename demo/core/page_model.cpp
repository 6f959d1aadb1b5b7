// The page's editing: cursor, nibble and bit entry, zones and the change
// list.
#include "page_model.h"

#include <algorithm>

#include "grid_text.h"
#include "hex.h"
#include "texts.h"

namespace demo {

// Holds the page's state and collects what is to be said; says it once the
// state is free again.
class PageModel::Batch {
 public:
  explicit Batch(PageModel &m) : m_(m), lock_(m.mu_) {}
  ~Batch() {
    lock_.unlock();
    for (const std::string &l : lines_) m_.events_.status_line(l);
    if (repaint_) m_.events_.repaint();
  }
  void say(const std::string &line) { lines_.push_back(line); }
  void repaint() { repaint_ = true; }

 private:
  PageModel &m_;
  std::unique_lock<std::mutex> lock_;
  std::vector<std::string> lines_;
  bool repaint_ = false;
};

namespace {
CallRecorder g_no_recorder;
}

PageModel::PageModel(const CardRow &row, Demo &demo, DemoEvents &events, CallRecorder *recorder)
    : row_(row),
      demo_(demo),
      events_(events),
      recorder_(recorder ? recorder : &g_no_recorder),
      image_(row.size, row.protection_flags),
      clipboard_(row.page_length, 0xFF),
      area_(row.bit_view ? Area::Bits : Area::Hex),
      states_(row.size, ByteState::Blank),
      differs_(row.size, false) {}

std::string PageModel::title() const {
  return std::string(text(Text::Title)) + std::string(25, ' ') + card_name(row_.card);
}

unsigned PageModel::page() const {
  std::lock_guard<std::mutex> l(mu_);
  return page_;
}
unsigned PageModel::offset() const {
  std::lock_guard<std::mutex> l(mu_);
  return offset_;
}
unsigned PageModel::address() const {
  std::lock_guard<std::mutex> l(mu_);
  return (page_ - 1) * row_.page_length + offset_;
}
unsigned PageModel::bit() const {
  std::lock_guard<std::mutex> l(mu_);
  return bit_;
}
unsigned PageModel::nibble() const {
  std::lock_guard<std::mutex> l(mu_);
  return nibble_;
}
Area PageModel::area() const {
  std::lock_guard<std::mutex> l(mu_);
  return area_;
}
bool PageModel::data_read() const {
  std::lock_guard<std::mutex> l(mu_);
  return data_read_;
}
uint8_t PageModel::byte(unsigned addr) const {
  std::lock_guard<std::mutex> l(mu_);
  return addr < row_.size ? image_[addr] : 0xFF;
}
bool PageModel::changed(unsigned addr) const {
  std::lock_guard<std::mutex> l(mu_);
  return changes_.contains(addr);
}
std::vector<Run> PageModel::runs() const {
  std::lock_guard<std::mutex> l(mu_);
  return changes_.runs();
}
const Zone *PageModel::zone(unsigned addr, unsigned bit) const {
  return row_.zones ? zone_at(*row_.zones, addr, bit) : nullptr;
}
bool PageModel::locked(unsigned addr, unsigned bit) const {
  std::lock_guard<std::mutex> l(mu_);
  return locked_at(addr, bit);
}

bool PageModel::locked_at(unsigned addr, unsigned bit) const {
  if (addr >= row_.size) return true;
  const Zone *z = zone(addr, bit);
  if (!z) return false;
  switch (z->lock) {
    case Lock::None: return false;
    case Lock::Always: return true;
    case Lock::Protected: return !image_.writable(addr);
  }
  return false;
}

ByteState PageModel::state(unsigned addr) const {
  std::lock_guard<std::mutex> l(mu_);
  return addr < row_.size ? states_[addr] : ByteState::Blank;
}
bool PageModel::differs(unsigned addr) const {
  std::lock_guard<std::mutex> l(mu_);
  return addr < row_.size && differs_[addr];
}

unsigned PageModel::address_digits() const {
  unsigned digits = 1;
  for (unsigned last = row_.size - 1; last >= 16; last >>= 4) ++digits;
  return std::max(digits, 4u);
}

std::string PageModel::address_text() const {
  std::lock_guard<std::mutex> l(mu_);
  return line<Text::AddressValue>((page_ - 1) * row_.page_length + offset_, address_digits());
}

std::string PageModel::selection_text(unsigned first, unsigned last) const {
  if (first > last) return text(Text::SelectionNone);
  const unsigned d = address_digits();
  return line<Text::SelectionValue>(first, d, last, d, last - first + 1);
}

std::string PageModel::page_text() const {
  std::lock_guard<std::mutex> l(mu_);
  return line<Text::PageValue>(page_ - 1);
}

// ---- cursor ----------------------------------------------------------------

void PageModel::set_cursor(unsigned addr, Batch &b) {
  const unsigned was = page_;
  page_ = addr / row_.page_length + 1;
  offset_ = addr % row_.page_length;
  if (page_ != was) b.repaint();
  const Zone *z = zone(addr, row_.bit_view ? bit_ : 0);
  if (z && z != named_) b.say(text(z->name));
  named_ = z;
}

void PageModel::next_byte(Batch &b) {
  const unsigned addr = (page_ - 1) * row_.page_length + offset_;
  nibble_ = 0;
  bit_ = 0;
  if (addr + 1 < row_.size) set_cursor(addr + 1, b);
}

// Stores a typed byte and records it; false (nothing stored) when the
// change list cannot take another run.
bool PageModel::change(unsigned addr, uint8_t value, Batch &b) {
  if (!changes_.extends(addr) && changes_.size() >= ChangeList::kTypingRuns) {
    b.say(text(Text::TooMuchInput));
    return false;
  }
  store(addr, value);
  if (changes_.add(addr, ChangeList::kTypingRuns) == ChangeList::Added::ReachedMax) b.say(text(Text::TooMuchInput));
  b.repaint();
  return true;
}

bool PageModel::key(char c) {
  Batch b(*this);
  begin_edit();
  // A byte's first hexadecimal digit is kept open for its second: undo
  // takes back the byte, never half of it.
  bool first_digit = false;
  struct End {
    PageModel &m;
    const bool &first;
    ~End() { m.end_edit(first); }
  } end{*this, first_digit};
  const unsigned addr = (page_ - 1) * row_.page_length + offset_;
  const bool locked = locked_at(addr, row_.bit_view ? bit_ : 0);
  const uint8_t old = image_[addr];
  switch (area_) {
    case Area::Hex: {
      const int d = hex_digit(c);
      if (d < 0) return false;
      // The bit view's hexadecimal column: the nibble the cursor's bit lies in.
      const bool high = row_.bit_view ? bit_ < 4 : nibble_ == 0;
      const uint8_t v = static_cast<uint8_t>(high ? (d << 4) | (old & 0x0F) : (old & 0xF0) | d);
      if (!locked && !change(addr, v, b)) return true;
      first_digit = high;
      if (row_.bit_view) {
        if (high)
          bit_ = 4;
        else
          next_byte(b);
      } else if (nibble_ == 0) {
        nibble_ = 1;
      } else {
        next_byte(b);
      }
      return true;
    }
    case Area::Char: {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
      if (!locked && !change(addr, static_cast<uint8_t>(c), b)) return true;
      next_byte(b);
      return true;
    }
    case Area::Bits: {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
      const uint8_t mask = static_cast<uint8_t>(0x80u >> bit_);
      const uint8_t v = static_cast<uint8_t>(c == '1' ? old | mask : old & ~mask);
      if (!locked && !change(addr, v, b)) return true;
      if (bit_ < 7) {
        ++bit_;
        set_cursor(addr, b);  // the SLE4406 names zones bit by bit
      } else {
        next_byte(b);
      }
      return true;
    }
  }
  return false;
}

void PageModel::toggle_area() {
  Batch b(*this);
  if (row_.bit_view)
    area_ = area_ == Area::Bits ? Area::Hex : Area::Bits;
  else
    area_ = area_ == Area::Hex ? Area::Char : Area::Hex;
  nibble_ = 0;
  b.repaint();
}

void PageModel::arrow(Arrow a) {
  Batch b(*this);
  const unsigned base = (page_ - 1) * row_.page_length;
  const unsigned in_page = std::min(row_.page_length, row_.size - base);
  long off = offset_;
  const long row_len = row_.bit_view ? kBitRowBytes : 16;
  switch (a) {
    case Arrow::Left:
      if (row_.bit_view && area_ == Area::Bits && bit_ > 0) {
        --bit_;
      } else if (area_ == Area::Hex && !row_.bit_view && nibble_ == 1) {
        nibble_ = 0;
      } else if (off > 0) {
        --off;
        if (row_.bit_view && area_ == Area::Bits) bit_ = 7;
        if (area_ == Area::Hex && !row_.bit_view) nibble_ = 1;
      }
      break;
    case Arrow::Right:
      if (row_.bit_view && area_ == Area::Bits && bit_ < 7) {
        ++bit_;
      } else if (area_ == Area::Hex && !row_.bit_view && nibble_ == 0) {
        nibble_ = 1;
      } else if (off + 1 < static_cast<long>(in_page)) {
        ++off;
        bit_ = 0;
        nibble_ = 0;
      }
      break;
    case Arrow::Up:
      if (off >= row_len) off -= row_len;
      break;
    case Arrow::Down:
      if (off + row_len < static_cast<long>(in_page)) off += row_len;
      break;
  }
  set_cursor(base + static_cast<unsigned>(off), b);
  b.repaint();
}

void PageModel::page_up() {
  Batch b(*this);
  if (page_ > 1) {
    unsigned p = page_ - 1;
    set_cursor((p - 1) * row_.page_length + offset_, b);
  }
}

void PageModel::page_down() {
  Batch b(*this);
  if (page_ < page_count()) {
    const unsigned start = page_ * row_.page_length;
    set_cursor(start + offset_ < row_.size ? start + offset_ : start, b);
  }
}

bool PageModel::go_to(unsigned addr) {
  Batch b(*this);
  if (addr >= row_.size) return false;
  nibble_ = 0;
  bit_ = 0;
  set_cursor(addr, b);
  b.repaint();
  return true;
}

std::optional<unsigned> PageModel::find(const std::vector<uint8_t> &bytes, unsigned from, bool *wrapped) const {
  std::lock_guard<std::mutex> l(mu_);
  if (wrapped) *wrapped = false;
  if (bytes.empty() || bytes.size() > row_.size) return std::nullopt;
  const uint8_t *img = image_.data();
  const uint8_t *end = img + row_.size;
  const unsigned start = std::min(from, row_.size);
  const uint8_t *hit = std::search(img + start, end, bytes.begin(), bytes.end());
  if (hit != end) return static_cast<unsigned>(hit - img);
  // Round from the start: a match may begin before `from` and reach past it.
  const unsigned upto = std::min<unsigned>(row_.size, start + static_cast<unsigned>(bytes.size()) - 1);
  hit = std::search(img, img + upto, bytes.begin(), bytes.end());
  if (hit == img + upto) return std::nullopt;
  if (wrapped) *wrapped = true;
  return static_cast<unsigned>(hit - img);
}

std::optional<unsigned> PageModel::next_difference(unsigned from, bool forward) const {
  std::lock_guard<std::mutex> l(mu_);
  const unsigned n = row_.size;
  for (unsigned i = 1; i <= n; ++i) {
    const unsigned a = forward ? (from + i) % n : (from + n - i % n) % n;
    if (differs_[a]) return a;
  }
  return std::nullopt;
}

unsigned PageModel::set_page_index(long index) {
  Batch b(*this);
  const long last = static_cast<long>(page_count()) - 1;
  const unsigned idx = static_cast<unsigned>(std::clamp(index, 0L, last));
  const unsigned start = idx * row_.page_length;
  set_cursor(start + offset_ < row_.size ? start + offset_ : start, b);
  b.repaint();
  return idx;
}

bool PageModel::click(unsigned offset_in_page, Area area, unsigned bit) {
  Batch b(*this);
  const unsigned addr = (page_ - 1) * row_.page_length + offset_in_page;
  if (offset_in_page >= row_.page_length || addr >= row_.size) return false;
  if (row_.bit_view ? area == Area::Char : area == Area::Bits) return false;
  area_ = area;
  nibble_ = 0;
  bit_ = row_.bit_view ? std::min(bit, 7u) : 0;
  set_cursor(addr, b);
  b.repaint();
  return true;
}

void PageModel::copy_page() {
  Batch b(*this);
  const unsigned base = (page_ - 1) * row_.page_length;
  for (unsigned i = 0; i < row_.page_length; ++i) clipboard_[i] = base + i < row_.size ? image_[base + i] : 0xFF;
}

void PageModel::paste_page() {
  Batch b(*this);
  begin_edit();
  const unsigned base = (page_ - 1) * row_.page_length;
  for (unsigned i = 0; i < row_.page_length && base + i < row_.size; ++i) {
    const unsigned addr = base + i;
    if (locked_at(addr, 0)) continue;
    if (!changes_.extends(addr) && changes_.size() >= ChangeList::kPasteRuns) break;
    store(addr, clipboard_[i]);
    changes_.add(addr, ChangeList::kPasteRuns);
  }
  end_edit();
  b.repaint();
}

unsigned PageModel::paste(const std::vector<uint8_t> &bytes) {
  Batch b(*this);
  begin_edit();
  unsigned addr = (page_ - 1) * row_.page_length + offset_, stored = 0;
  for (size_t i = 0; i < bytes.size() && addr < row_.size; ++i, ++addr) {
    if (locked_at(addr, 0)) continue;
    if (!changes_.extends(addr) && changes_.size() >= ChangeList::kPasteRuns) {
      b.say(text(Text::TooMuchInput));
      break;
    }
    store(addr, bytes[i]);
    changes_.add(addr, ChangeList::kPasteRuns);
    ++stored;
  }
  nibble_ = 0;
  bit_ = 0;
  set_cursor(std::min(addr, row_.size - 1), b);
  end_edit();
  b.repaint();
  return stored;
}

unsigned PageModel::paste_text(const std::string &clipboard) {
  std::vector<uint8_t> bytes;
  size_t left_out = 0;
  std::optional<std::vector<uint8_t>> hex;
  if (area() != Area::Char) hex = parse_hex_bytes(clipboard);
  if (hex)
    bytes = std::move(*hex);
  else
    bytes = ascii_bytes(clipboard, &left_out);
  if (bytes.empty() && left_out == 0) return 0;
  // Said before the paste's own lines (the run limit).
  events_.status_line(hex ? line<Text::PastedHex>(bytes.size()) : line<Text::PastedText>(bytes.size()));
  if (left_out) events_.status_line(line<Text::PasteNonAscii>(left_out));
  if (bytes.empty()) return 0;
  const unsigned stored = paste(bytes);
  if (stored < bytes.size()) events_.status_line(line<Text::PasteSkipped>(bytes.size() - stored));
  return stored;
}

// ---- the edit history ------------------------------------------------------

void PageModel::begin_edit() {
  editing_ = Edit{};
  editing_.list_before = changes_;
  editing_.cursor_before = (page_ - 1) * row_.page_length + offset_;
}

void PageModel::store(unsigned addr, uint8_t value) {
  editing_.before.emplace_back(addr, image_[addr]);
  editing_.after.emplace_back(addr, value);
  image_[addr] = value;
}

void PageModel::end_edit(bool high_nibble) {
  if (editing_.before.empty()) return;
  editing_.list_after = changes_;
  editing_.cursor_after = (page_ - 1) * row_.page_length + offset_;
  editing_.high_nibble = high_nibble;
  // A byte's second digit completes the edit its first one opened.
  if (!high_nibble && !undo_.empty() && undo_.back().high_nibble && undo_.back().after.size() == 1 &&
      editing_.after.size() == 1 && undo_.back().after[0].first == editing_.after[0].first) {
    Edit &open = undo_.back();
    open.after = editing_.after;
    open.list_after = editing_.list_after;
    open.cursor_after = editing_.cursor_after;
    open.high_nibble = false;
    redo_.clear();
    editing_ = Edit{};
    return;
  }
  undo_.push_back(std::move(editing_));
  if (undo_.size() > kHistory) undo_.erase(undo_.begin());
  redo_.clear();
  editing_ = Edit{};
}

bool PageModel::step(std::vector<Edit> &from, std::vector<Edit> &to, bool back) {
  Batch b(*this);
  if (from.empty()) return false;
  Edit e = std::move(from.back());
  from.pop_back();
  if (back) {
    for (auto it = e.before.rbegin(); it != e.before.rend(); ++it) image_[it->first] = it->second;
    changes_ = e.list_before;
  } else {
    for (const auto &[addr, value] : e.after) image_[addr] = value;
    changes_ = e.list_after;
  }
  nibble_ = 0;
  bit_ = 0;
  set_cursor(back ? e.cursor_before : e.cursor_after, b);
  to.push_back(std::move(e));
  b.repaint();
  return true;
}

bool PageModel::undo() { return step(undo_, redo_, true); }
bool PageModel::redo() { return step(redo_, undo_, false); }

void PageModel::forget_edits() {
  undo_.clear();
  redo_.clear();
}

}  // namespace demo
