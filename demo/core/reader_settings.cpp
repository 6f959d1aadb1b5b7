// The reader's own services on the main form: issue counter, beeper,
// device password and its mode, the note kept in the reader, eject.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "demo.h"
#include "hex.h"
#include "ktic.h"
#include "texts.h"

namespace demo {

namespace {

// This is the largest value the beep field accepts.
constexpr int kBeepMax = 255;
// These two bytes end a note in the reader's memory.
constexpr uint8_t kNoteEnd[] = {0x11, 0x12};
// The read covers the longest note plus its end marker.
constexpr size_t kNoteRead = Demo::kNoteMax + sizeof kNoteEnd;  // 384

// A whole decimal number within [lo, hi], or false.
bool decimal_in(const std::string &s, long lo, long hi, long *out) {
  // More than 10 characters is refused before converting. Any sign, space or other non-digit
  // fails, so negative input never passes.
  if (s.empty() || s.size() > 10) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

// An entry that is not a number from 0 to kCountMax is dropped without a status line. After a
// successful set, the counter is read back and compared. When that read fails, nothing is said.
void Demo::change_count(const std::string &field) {
  long count = 0;
  if (!decimal_in(field, 0, kCountMax, &count)) return;
  std::lock_guard<std::mutex> r(reader_);
  const int dev = handle();
  if (val_set(dev, count) != 0) {
    say(text(Text::CountChangeFailed));
    return;
  }
  kt_long back = 0;
  if (val_read(dev, &back) == 0) say(text(back == count ? Text::CountChanged : Text::CountMismatch));
}

void Demo::beep(const std::string &field) {
  long value = 0;
  if (!decimal_in(field, 0, kBeepMax, &value)) return;
  std::lock_guard<std::mutex> r(reader_);
  if (dv_beep(handle(), static_cast<kt_int>(value)) != 0) say(text(Text::BeepFailed));
}

// A 3-character entry is taken as its raw bytes, and a 6-character entry as hexadecimal. For
// example, "123456" gives 12 34 56. Any other length gives the two prompt lines.
bool Demo::password_bytes(const std::string &entry, uint8_t out[3], std::vector<std::string> *why) {
  if (entry.size() == 3) {
    std::memcpy(out, entry.data(), 3);
    return true;
  }
  if (entry.size() != 6) {
    *why = {text(Text::PasswordPrompt1), text(Text::PasswordPrompt2)};
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!hex_to_bytes(entry, &bytes)) {
    *why = {text(Text::NotHex)};
    return false;
  }
  std::memcpy(out, bytes.data(), 3);
  return true;
}

// The three bytes come back as hexadecimal text, or an empty string when the read failed.
std::string Demo::read_password() {
  std::lock_guard<std::mutex> r(reader_);
  unsigned char pw[3] = {};
  if (srd_dvsc(handle(), 3, pw) != 0) {
    say(text(Text::PasswordReadFailed));
    return "";
  }
  say(text(Text::PasswordRead));
  return bytes_to_hex(pw, 3);
}

// The entry's three bytes; false, with its lines shown, when it has none.
bool Demo::password_entry(const std::string &entry, uint8_t out[3]) {
  std::vector<std::string> why;
  if (password_bytes(entry, out, &why)) return true;
  for (const std::string &l : why) say(l);
  return false;
}

// The lock is taken only after the entry has been checked, so a bad entry waits for nothing.
void Demo::change_password(const std::string &entry) {
  uint8_t pw[3];
  if (!password_entry(entry, pw)) return;
  std::lock_guard<std::mutex> r(reader_);
  say(text(swr_dvsc(handle(), 3, pw) == 0 ? Text::PasswordChanged : Text::PasswordChangeFailed));
}

// The unlock and the device texts are redone under the reader lock. The repaint is sent after the
// guard's scope ends, so a repaint handler that takes the reader lock does not wait on this call.
void Demo::compare_password(const std::string &entry) {
  uint8_t pw[3];
  if (!password_entry(entry, pw)) return;
  {
    std::lock_guard<std::mutex> r(reader_);
    if (cmp_dvsc(handle(), 3, pw) != 0) {
      say(text(Text::PasswordCompareFailed));
      return;
    }
    set_locked(false);
    say(text(Text::PasswordCompared));
    read_device_texts();
  }
  events_.repaint();
}

// When the status read reports a password error, the result is true whatever `on` was. Otherwise
// the result is `on`, even when setsc_md failed.
bool Demo::set_password_mode(bool on) {
  std::lock_guard<std::mutex> r(reader_);
  const int dev = handle();
  kt_int state = 0;
  if (get_status0(dev, &state) == KT_ERR_PASSWORD) {
    say(text(Text::CompareFirst));
    return true;
  }
  if (on) {
    if (setsc_md(dev, 0) == 0) {
      say(text(Text::PasswordModeOn));
      events_.notice(text(Text::PasswordModeOnNotice));
    } else {
      say(text(Text::PasswordModeOnFailed));
    }
  } else {
    say(text(setsc_md(dev, 1) == 0 ? Text::PasswordModeOff : Text::PasswordModeOffFailed));
  }
  return on;
}

// The cut steps back over UTF-8 continuation bytes (10xxxxxx), so a multi-byte character that
// would straddle kNoteMax is left out whole. The end marker is always appended.
std::vector<uint8_t> Demo::note_record(const std::string &text) {
  size_t n = std::min(text.size(), kNoteMax);
  // Cut before a character, never inside one (the text is UTF-8).
  if (n < text.size())
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::vector<uint8_t> rec(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  rec.insert(rec.end(), std::begin(kNoteEnd), std::end(kNoteEnd));
  return rec;
}

// Only the first kNoteMax + 1 bytes are scanned for the marker. A record without one yields at
// most kNoteMax bytes.
std::string Demo::note_text(const uint8_t *bytes, size_t n) {
  n = std::min(n, kNoteMax + 1);
  size_t end = 0;
  while (end + 1 < n && !(bytes[end] == kNoteEnd[0] && bytes[end + 1] == kNoteEnd[1])) ++end;
  // No marker: at most 382 bytes of what was read.
  if (end + 1 >= n) end = std::min(n, kNoteMax);
  return std::string(reinterpret_cast<const char *>(bytes), end);
}

// The record always starts at the reader's memory address 0.
void Demo::write_note(const std::string &note) {
  std::vector<uint8_t> rec = note_record(note);
  std::lock_guard<std::mutex> r(reader_);
  bool ok = swr_eeprom(handle(), 0, static_cast<kt_int>(rec.size()), rec.data()) == 0;
  say(text(ok ? Text::NoteWritten : Text::NoteWriteFailed));
}

// CRLF is added so the note shows as a line of its own.
std::optional<std::string> Demo::read_note() {
  std::lock_guard<std::mutex> r(reader_);
  uint8_t buf[kNoteRead] = {};
  if (srd_eeprom(handle(), 0, static_cast<kt_int>(kNoteRead), buf) != 0) {
    say(text(Text::NoteReadFailed));
    return std::nullopt;
  }
  say(text(Text::NoteRead));
  return note_text(buf, sizeof buf) + "\r\n";
}

void Demo::eject() {
  std::lock_guard<std::mutex> r(reader_);
  say(text(auto_pull(handle()) == 0 ? Text::EjectDone : Text::EjectFailed));
}

}  // namespace demo
