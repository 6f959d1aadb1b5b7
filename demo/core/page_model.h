// A memory card's page without its widgets: the card image, the cursor and
// its nibble or bit, the change list, the zones under the cursor, the page
// clipboard, and the page's actions (read, write, write all, erase, eject
// and the card's menu commands) as library calls.
//
// The window calls the editing functions on its own thread and the actions
// on a worker; actions hold the card-operation lock for their library calls
// (buttons wait for it, menu commands give up after 1 ms) and release it on
// every path; a menu command asks for its code before it takes the lock.
// Status lines and repaints go out through DemoEvents, never while the
// page's own state is locked, so a window may read the page from inside its
// handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "card_image.h"
#include "change_list.h"
#include "demo.h"
#include "events.h"
#include "page_recorder.h"
#include "page_table.h"

namespace demo {

enum class Area {
  Hex,   // two digits per byte, a nibble per key
  Char,  // a character per byte
  Bits,  // the bit view: a bit per key
};

enum class Arrow { Left, Right, Up, Down };

// What the password entry returns: the digits typed, or nothing when the
// user cancelled.
using PasswordAsk = std::function<std::optional<std::string>(int digits)>;

// The message box text for a password entry that the command cannot take
// (wrong number of digits, or not hexadecimal); nothing when it can.
std::optional<std::string> password_problem(const std::string &entry, int digits);

class PageModel {
 public:
  // Bytes per row of the bit view (the hexadecimal grid has 16).
  static constexpr unsigned kBitRowBytes = 4;

  PageModel(const CardRow &row, Demo &demo, DemoEvents &events, CallRecorder *recorder = nullptr);
  PageModel(const PageModel &) = delete;
  PageModel &operator=(const PageModel &) = delete;

  const CardRow &row() const { return row_; }
  std::string title() const;

  // ---- what the grid shows ----
  unsigned size() const { return row_.size; }
  unsigned page_length() const { return row_.page_length; }
  unsigned page_count() const { return (row_.size + row_.page_length - 1) / row_.page_length; }
  unsigned page() const;    // 1-based
  unsigned offset() const;  // of the cursor in the page
  unsigned address() const;
  unsigned bit() const;     // bit view: the cursor's bit, 0 = most significant
  unsigned nibble() const;  // 0 high, 1 low
  Area area() const;
  bool data_read() const;
  uint8_t byte(unsigned addr) const;
  bool changed(unsigned addr) const;  // inside a run of the change list
  const Zone *zone(unsigned addr, unsigned bit = 0) const;
  bool locked(unsigned addr, unsigned bit = 0) const;
  std::vector<Run> runs() const;
  std::string address_text() const;
  std::string page_text() const;

  // ---- editing (the window's thread) ----
  // A key in the current area; false when the area takes no such key.
  bool key(char c);
  void toggle_area();  // Esc
  void arrow(Arrow a);
  void page_up();
  void page_down();
  // The page index entry (0-based), clamped to the pages there are; the
  // index used.
  unsigned set_page_index(long index);
  // A click on a cell of the current page; false (nothing moves) past the
  // card's end.
  bool click(unsigned offset_in_page, Area area, unsigned bit = 0);
  void copy_page();   // F2
  void paste_page();  // F3
  // Bytes from the cursor on (a paste from the system clipboard), each into
  // the change list as if typed; locked bytes are passed over, and the
  // cursor ends past the last byte. The number of bytes stored.
  unsigned paste(const std::vector<uint8_t> &bytes);
  // Takes back the last edit (a key, a paste) or makes it again: the bytes,
  // the change list and the cursor as they were. False when there is none.
  // A read, an erase or a write that empties the change list forgets them.
  bool undo();
  bool redo();

  // ---- actions (a worker) ----
  void read();
  void write();
  void write_all();
  void erase();
  void eject();
  // "返回": whether the page may close (no card operation running).
  bool can_close();
  // A menu command, its code asked for first (without the card-operation
  // lock held); false when it was dropped (busy) or cancelled.
  bool run(const MenuItem &item, const PasswordAsk &ask);

 private:
  class Batch;
  enum class Outcome { Empty, Done, Failed };

  // Under mu_.
  bool locked_at(unsigned addr, unsigned bit) const;
  void set_cursor(unsigned addr, Batch &b);
  void next_byte(Batch &b);
  bool change(unsigned addr, uint8_t value, Batch &b);

  // The library calls, with the card-operation lock held by the caller.
  bool offer(int rc, CardCall call);
  bool read_card(int dev, std::vector<uint8_t> &image, unsigned *first);
  bool write_run(int dev, unsigned start, unsigned length, const std::vector<uint8_t> &image);
  bool erase_run(int dev, unsigned start, unsigned length);
  bool write_whole(int dev, const std::vector<uint8_t> &image, std::vector<Run> *written);
  // Calls fn for every run of the change list, stopping at the first
  // failure; the list is emptied after success when clear is set and the
  // user has not changed it meanwhile.
  Outcome each_run(const std::function<bool(int, const Run &, const std::vector<uint8_t> &)> &fn, bool clear);
  void run_writes(const std::function<bool(int, const Run &, const std::vector<uint8_t> &)> &fn,
                  bool protect_written);
  void show_code_and_counter(int dev);
  bool run_command(const MenuItem &item, const std::vector<uint8_t> &code);
  void say(Text t);

  // One step of the edit history: what the bytes, the change list and the
  // cursor were before and after.
  struct Edit {
    std::vector<std::pair<unsigned, uint8_t>> before, after;
    ChangeList list_before, list_after;
    unsigned cursor_before = 0, cursor_after = 0;
  };
  static constexpr size_t kHistory = 1000;  // steps kept for undo
  // Under mu_: an edit starts, a byte changes within it, the edit ends
  // (kept when it changed something).
  void begin_edit();
  void store(unsigned addr, uint8_t value);
  void end_edit();
  bool step(std::vector<Edit> &from, std::vector<Edit> &to, bool back);
  void forget_edits();

  const CardRow &row_;
  Demo &demo_;
  DemoEvents &events_;
  CallRecorder *recorder_;

  mutable std::mutex mu_;  // everything below
  CardImage image_;
  ChangeList changes_;
  std::vector<uint8_t> clipboard_;
  unsigned page_ = 1, offset_ = 0, nibble_ = 0, bit_ = 0;
  Area area_;
  bool data_read_ = false;
  const Zone *named_ = nullptr;  // the zone last named in the status list
  Edit editing_;
  std::vector<Edit> undo_, redo_;
};

}  // namespace demo
