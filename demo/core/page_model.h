// A memory card's page without its widgets: the card image, the cursor and
// its nibble or bit, the change list, the zones under the cursor, the page
// clipboard, and the page's actions (read, write, write all, erase, eject
// and the card's menu commands) as library calls.
//
// The window calls the editing functions on its own thread and the actions
// on a worker; actions hold the card-operation lock for their library calls
// (buttons wait for it, menu commands give up after 1 ms) and release it on
// every path; a menu command asks for its code (and confirmation of a last
// try) with the lock released.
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

// What a card's code question needs: how many hexadecimal digits the
// command takes, and the tries the card has left for that code (-1 when
// the card keeps no counter for it or it could not be read).
struct CodeQuestion {
  int digits = 0;
  int tries = -1;
};
// What the password entry returns: the digits typed, or nothing when the
// user cancelled.
using PasswordAsk = std::function<std::optional<std::string>(const CodeQuestion &)>;
// A yes-or-no question (the last try of a code): true to go on.
using ConfirmAsk = std::function<bool(const std::string &question)>;

// What the page knows of a byte it shows: nothing yet (the blank image),
// what the card held when it was read, or what was written to the card and
// not read back since.
enum class ByteState : uint8_t { Blank, Read, Written };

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
  ByteState state(unsigned addr) const;
  // The card and the file of the last comparison differ at addr.
  bool differs(unsigned addr) const;
  // Hexadecimal digits of the card's addresses (at least 4).
  unsigned address_digits() const;
  // The cursor's card address in hexadecimal.
  std::string address_text() const;
  std::string page_text() const;
  // A selection from first to last (card addresses) as the page says it;
  // nothing selected when first > last.
  std::string selection_text(unsigned first, unsigned last) const;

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
  // The cursor to a card address, on its page, in the area it is in; false
  // (nothing moves) past the card's end.
  bool go_to(unsigned addr);
  // Where bytes next occur, looking from `from` (a card address) on to the
  // card's end and then from its start; *wrapped says the search went
  // round. Nothing when they occur nowhere.
  std::optional<unsigned> find(const std::vector<uint8_t> &bytes, unsigned from, bool *wrapped) const;
  // The next (or previous) address after (before) `from` where the last
  // comparison found a difference, going round the card.
  std::optional<unsigned> next_difference(unsigned from, bool forward = true) const;
  void copy_page();   // F2
  void paste_page();  // F3
  // Bytes from the cursor on (a paste from the system clipboard), each into
  // the change list as if typed; locked bytes are passed over, and the
  // cursor ends past the last byte. The number of bytes stored.
  unsigned paste(const std::vector<uint8_t> &bytes);
  // The system clipboard's text (UTF-8) pasted at the cursor: in the
  // hexadecimal area bytes in any of the usual notations when the whole
  // text is one (see grid_text.h), otherwise, and in the character area,
  // its characters. The status list says which it took and what was left
  // out. The number of bytes stored.
  unsigned paste_text(const std::string &clipboard);
  // Takes back the last edit (a byte typed, a paste, a loaded file) or
  // makes it again: the bytes, the change list and the cursor as they were.
  // The two digits of a byte are one edit. False when there is none.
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
  // lock held); false when it was dropped (busy) or cancelled. A command
  // that presents a code reads the tries left first: none left sends
  // nothing, and the last one is spent only when confirm says yes. After
  // the presentation the tries left are shown.
  bool run(const MenuItem &item, const PasswordAsk &ask, const ConfirmAsk &confirm = {});

  // ---- card images in files (a worker: file work and card reads) ----
  // The page's image (what the grid shows) to a file, in the form the
  // virtual reader keeps an ejected card in (with the card's security
  // memory) or as plain binary (the memory alone); the protection flags
  // read from the card go beside it. False with the reason in the status.
  bool save_image(const std::string &path, bool kept_form);
  // A file's memory bytes into the change list where they differ from the
  // page (locked bytes left out), as one edit.
  bool load_image(const std::string &path);
  // Reads the card as "读卡" would (into a copy: the page and its changes
  // stay) and compares it with the file; the differing bytes are marked
  // and the first of them listed.
  bool compare_image(const std::string &path);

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
  // The tries left for the code a command presents; -1 when unknown.
  int tries_left(int dev, const MenuItem &item);
  void say_tries(int tries);
  bool run_command(const MenuItem &item, const std::vector<uint8_t> &code);
  // The lines after a failed read: why, as far as the reader can tell.
  void say_why_read_failed(int dev);
  // A comparison's reads besides the memory: the SLE4442's security memory
  // (its counter byte, then the code, *code_shown when the card shows it),
  // and the protection flags (one byte per address, 1 writable).
  bool read_security(int dev, std::vector<uint8_t> *security, bool *code_shown);
  bool read_protection(int dev, std::vector<uint8_t> *flags);
  void say(Text t);

  // One step of the edit history: what the bytes, the change list and the
  // cursor were before and after.
  struct Edit {
    std::vector<std::pair<unsigned, uint8_t>> before, after;
    ChangeList list_before, list_after;
    unsigned cursor_before = 0, cursor_after = 0;
    bool high_nibble = false;  // a byte's first digit: its second joins this edit
  };
  static constexpr size_t kHistory = 1000;  // steps kept for undo
  // Under mu_: an edit starts, a byte changes within it, the edit ends
  // (kept when it changed something).
  void begin_edit();
  void store(unsigned addr, uint8_t value);
  void end_edit(bool high_nibble = false);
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
  std::vector<ByteState> states_;   // per byte
  std::vector<bool> differs_;       // per byte: the last comparison
  bool protection_read_ = false;    // the flags are the card's, not the page's defaults
  // The SLE4442's security memory as last read: its error counter byte,
  // then the code (00 00 00 until presented); empty when never read.
  std::vector<uint8_t> security_;
  bool code_shown_ = false;         // the code bytes read are the card's code
  // The user code presented successfully on this page since the card was
  // last ejected or a presentation failed.
  std::optional<std::vector<uint8_t>> presented_;
  const Zone *named_ = nullptr;  // the zone last named in the status list
  Edit editing_;
  std::vector<Edit> undo_, redo_;

  int last_rc_ = 0;  // the last library call's result (under the card-operation lock)
};

}  // namespace demo
