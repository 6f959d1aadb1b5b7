/*
 * Prints what a command gives and how it fails. While an Output lives, on_frame is the library's
 * frame callback: it shows frames as hex on standard error, with masked bytes as "**", or a
 * running count of exchanges, and adds the bytes each thread received to a per-thread counter.
 * Library result codes become exit statuses, error text and a next step. Results become plain text
 * or JSON objects, which are kept under a mutex and printed once by json_flush as one value, or
 * written out as they come after json_stream. g_state, g_mask and g_json_values are shared by
 * every thread, and the mask is to be set before any Output starts tracing.
 */
#include "tools/ktic/output.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ktic.h"
#include "link/reader_status.h"

namespace ktic::tool {

namespace {

// One instance serves all threads. trace, progress and start are written by each Output
// constructor, and only responses and progress_shown are atomic, because several reader threads
// may call on_frame at once.
struct TraceState {
  bool trace = false;
  bool progress = false;  // standard error is a terminal: show a running count
  // Several readers issuing at once each report their frames.
  std::atomic<int> responses{0};
  std::atomic<bool> progress_shown{false};
  std::chrono::steady_clock::time_point start;
};
TraceState g_state;
// Bytes received from the reader, in frames or not, by the thread that
// exchanged them: readers opened at once each tell their own.
thread_local size_t t_heard = 0;

// Empty until set_trace_mask runs; while empty, frame_text shows every byte.
TraceMask g_mask;

// A frame as hex, each byte the mask marks shown as "**".
std::string frame_text(const unsigned char *bytes, int len) {
  // The indexing below takes each byte as two hex digits plus one separator, so byte i sits at
  // 3*i. For example, with 0A 1B and byte 1 masked, "0A 1B" becomes "0A **". The bound 3*i+1 <
  // hex.size() stops a mask longer than the frame.
  std::string hex = calls::to_hex(bytes, size_t(len));
  // A frame of zero or negative length never reaches the mask, so size_t(len) cannot wrap.
  if (!g_mask || len <= 0) return hex;
  std::vector<bool> masked;
  g_mask(bytes, size_t(len), masked);
  for (size_t i = 0; i < masked.size() && 3 * i + 1 < hex.size(); ++i)
    if (masked[i]) hex[3 * i] = hex[3 * i + 1] = '*';
  return hex;
}

// Direction 0 is a sent frame and 1 a received one. Only received bytes count toward t_heard.
// Tracing takes the place of the progress count, and the count goes up only with answers.
void on_frame(int direction, const unsigned char *bytes, int len, void *) {
  if (direction == 1 && len > 0) t_heard += size_t(len);
  if (g_state.trace) {
    std::fprintf(stderr, "%s %s\n", direction == 0 ? "->" : "<-", frame_text(bytes, len).c_str());
  } else if (g_state.progress && direction == 1) {
    // Long work (more than a second) shows how many exchanges are done.
    const int done = ++g_state.responses;
    // The count grows from the start, but it is shown only after the first second, so short
    // commands leave no progress line. progress_shown tells fail and the destructor to end that
    // line.
    if (std::chrono::steady_clock::now() - g_state.start > std::chrono::seconds(1)) {
      std::fprintf(stderr, "\r%d exchanges done", done);
      g_state.progress_shown = true;
    }
  }
}

}  // namespace

// The count belongs to the calling thread and is not reset anywhere in this file, so it keeps
// growing for as long as that thread lives.
size_t bytes_heard() { return t_heard; }

void set_trace_mask(TraceMask mask) { g_mask = std::move(mask); }

const std::vector<ExitMeaning> &exit_meanings() {
  static const std::vector<ExitMeaning> m = {
      {exit_status::kOk, "success"},
      {exit_status::kRefused, "the reader or the card refused the operation (a reader status), or the library "
                              "refused an argument"},
      {exit_status::kUsage, "usage error: an unknown command or option, a wrong number of words, a bad number"},
      {exit_status::kNoCard, "no card to work with: issue waited in vain for a new card, or detect found the slot empty or a card of a type it does not recognise"},
      {exit_status::kFile, "a file problem: an issue, replay or data file cannot be read or is wrong"},
      {exit_status::kUnreachable, "the reader cannot be reached: the device cannot be opened or is in use, no "
                                  "answer, broken frames"},
      {exit_status::kDatabase, "the shared database cannot be reached or refuses (issue, journal and db on a "
                               "database): no connection, refused credentials, no ktic schema, another batch"},
      {exit_status::kInterrupted, "issue was stopped by Ctrl-C or SIGTERM: the card in hand was finished, no "
                                  "further card was started"},
  };
  return m;
}

// Example: rc = KT_ERR_BCC with call "chk_x" gives kRefused, but with call "" it gives
// kUnreachable. The test at 160 must come before the loop because KT_ERR_BCC is also in kLink.
int exit_code(long long rc, std::string_view call) {
  if (rc >= 0) return exit_status::kOk;
  // The library's own codes for the link; every other negative code is a
  // reader status s (as -s) or an argument the library refused.
  static const long long kLink[] = {KT_ERR_CONFIG,  KT_ERR_DEVICE,    KT_ERR_LEAD,     KT_ERR_SEND,
                                    KT_ERR_SHORT,   KT_ERR_TIMEOUT,   KT_ERR_BCC,      KT_ERR_PORT,
                                    KT_ERR_BCC_CHECK, KT_ERR_NO_SPEED, KT_ERR_LEAD_WIN, KT_ERR_BUSY};
  if (rc == KT_ERR_BCC && call.substr(0, 4) == "chk_") return exit_status::kRefused;  // not of the type tested
  for (long long l : kLink)
    if (rc == l) return exit_status::kUnreachable;
  return exit_status::kRefused;
}

namespace {

// The reader's status row for a library code that is one (-s).
const reader_status::Status *status_of(long long code) {
  // Codes -1 to -255 look up status bytes 1 to 255, so -5 asks for status 5. Any other code,
  // including every non-negative one, gives nullptr.
  return code < 0 && code >= -255 ? reader_status::find(int(-code)) : nullptr;
}

}  // namespace

std::string failure_text(long long code) {
  // rfind(..., 0) == 0 tests for a prefix, so the meaning is added only to a bare status text.
  std::string text = ktic_strerror(static_cast<int>(code));
  const reader_status::Status *s = status_of(code);
  // ktic_strerror names a bare status "the reader answered status 0xNN".
  if (s && text.rfind("the reader answered status", 0) == 0) text += std::string(": ") + s->meaning;
  return text;
}

std::string next_step(long long code, std::string_view call) {
  const reader_status::Status *s = status_of(code);
  // The reader answers "wrong code" to a command the card does not take
  // too: only after a code was presented is presenting another the step.
  const bool presents = call.empty() || call.substr(0, 4) == "csc_" || call.substr(0, 5) == "cesc_" ||
                        call == "cmp_dvsc";
  if (s && s->byte == reader_status::kWrongCode && !presents)
    return "the card in the slot may take no such command: is it of this type? (ktic detect)";
  return s && s->next ? s->next : "";
}


// The label is passed through printable because it may echo what the user typed. The call is
// passed on to exit_code so a chk_ call's BCC code stays kRefused.
int print_failure(const std::string &label, const std::string &call, long long code, bool json) {
  const std::string text = failure_text(code), next = next_step(code, call);
  std::fprintf(stderr, "ktic: %s: %s (%lld)\n", printable(label).c_str(), text.c_str(), code);
  if (!next.empty()) std::fprintf(stderr, "ktic: next: %s\n", next.c_str());
  if (json) {
    std::string s = "{\"command\":" + json_string(label) + ",\"call\":" + json_string(call) +
                    ",\"result\":" + std::to_string(code) + ",\"error\":" + json_string(text);
    if (!next.empty()) s += ",\"next\":" + json_string(next);
    json_emit(s + "}");
  }
  return exit_code(code, call);
}

namespace {

// The length of the well-formed UTF-8 character at s[i] (no overlong form,
// no surrogate, nothing above U+10FFFF), or 0.
size_t utf8_char(const std::string &s, size_t i) {
  // Lead bytes: F0 to F4 give 4 and C2 to DF give 2. Every byte from E0 up that is not F0 to F4
  // gives 3, and F5 to FF are then rejected by c > 0xEF. C0, C1 and continuation bytes give 0.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  // A sequence cut off by the end of s is rejected before any byte past the end is read.
  if (n == 0 || (n == 3 && c > 0xEF) || s.size() - i < n) return 0;
  // Keeps the lead byte's payload bits: the mask is 0x1F for n=2, 0x0F for n=3 and 0x07 for n=4.
  unsigned long cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  // Example: E2 82 AC builds 0x20AC and is accepted. ED A0 80 builds 0xD800, a surrogate, and
  // gives 0. A two-byte form is always the shortest because C0 and C1 were already rejected.
  const bool shortest = (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000) || n == 2;
  return shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) ? n : 0;
}

}  // namespace

std::string json_string(const std::string &s) {
  // Text in UTF-8 (a holder's name, a file's name) goes through as it is:
  // a JSON string is Unicode. Control characters, and bytes that are not
  // UTF-8, are escaped.
  std::string o = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
      ++i;
    } else if (const size_t n = c >= 0x80 ? utf8_char(s, i) : 0; n > 0) {
      o.append(s, i, n);
      i += n;
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
      ++i;
    } else {
      o += char(c);
      ++i;
    }
  }
  return o + "\"";
}

namespace {

// Every field is read and written only under m. printed makes the value go out once, and streamed
// counts objects already written.
struct JsonValues {
  std::mutex m;
  std::vector<std::string> objects;
  bool printed = false;
  bool streaming = false;  // the array is being printed as its objects come
  size_t streamed = 0;
};
JsonValues g_json_values;

// One object of the streamed array, printed at once.
void stream_object(JsonValues &v, const std::string &object) {
  // The first object opens the array with "[" and later ones start with ",". Each one is flushed
  // so that a reader of standard output sees it at once. The caller holds the mutex.
  const std::string piece = (v.streamed++ ? "," : "[") + object;
  std::fwrite(piece.data(), 1, piece.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void json_emit(const std::string &object) {
  std::lock_guard<std::mutex> g(g_json_values.m);
  // Writing while holding the lock keeps objects from different threads from mixing.
  if (g_json_values.streaming) return stream_object(g_json_values, object);
  g_json_values.objects.push_back(object);
}

bool json_emitted() {
  std::lock_guard<std::mutex> g(g_json_values.m);
  // Streamed objects count too, because json_stream empties objects.
  return !g_json_values.objects.empty() || g_json_values.streamed > 0;
}

void json_stream() {
  std::lock_guard<std::mutex> g(g_json_values.m);
  // Calling it twice, or after json_flush, does nothing. Objects gathered so far are written
  // first, in the order they came.
  if (g_json_values.streaming || g_json_values.printed) return;
  g_json_values.streaming = true;
  for (const std::string &o : g_json_values.objects) stream_object(g_json_values, o);
  g_json_values.objects.clear();
}

// A stream is always closed, and with nothing streamed it prints "[]" and still returns true.
// Otherwise one object goes out bare and several go out as an array, so {a},{b} prints
// "[{a},{b}]".
bool json_flush() {
  std::lock_guard<std::mutex> g(g_json_values.m);
  if (g_json_values.streaming) {
    if (g_json_values.printed) return false;
    g_json_values.printed = true;
    const std::string end = g_json_values.streamed ? "]\n" : "[]\n";
    std::fwrite(end.data(), 1, end.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  const std::vector<std::string> &o = g_json_values.objects;
  if (o.empty() || g_json_values.printed) return false;
  g_json_values.printed = true;
  std::string value = o.size() == 1 ? o[0] : "[";
  for (size_t i = 0; o.size() > 1 && i < o.size(); ++i) value += (i ? "," : "") + o[i];
  if (o.size() > 1) value += "]";
  value += "\n";
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fflush(stdout);
  return true;
}

// These settings apply to every thread until the next Output. Progress is shown only without
// --json and when standard error is a terminal.
Output::Output(std::string label, std::string call, bool json, bool trace)
    : label_(std::move(label)), call_(std::move(call)), json_(json) {
  g_state.trace = trace;
  g_state.progress = !json && isatty(STDERR_FILENO);
  g_state.start = std::chrono::steady_clock::now();
  ktic_set_trace(on_frame, nullptr);
}

Output::~Output() {
  ktic_set_trace(nullptr, nullptr);
  if (g_state.progress_shown) std::fprintf(stderr, "\n");
}

// Ending the progress line first puts the error on its own line. Clearing the flag stops the
// destructor from adding a second newline.
int Output::fail(const char *what, long long code) {
  if (g_state.progress_shown) std::fprintf(stderr, "\n");
  g_state.progress_shown = false;
  return print_failure(label_, what, code, json_);
}

void Output::success(const calls::Call &c, const std::vector<calls::Value> &v, long long rc, bool text) {
  std::vector<std::string> human, fields;
  // kinds has one letter per argument; the loop stops at its end or at the end of v, whichever
  // comes first.
  for (size_t i = 0; i < v.size() && c.kinds[i]; ++i) {
    if (c.kinds[i] == 'o') {
      const auto &b = v[i].bytes;
      size_t n = b.size();
      if (text) {
        std::string s(b.begin(), b.end());
        // strlen stops at the first NUL, so "AB\0\0" prints as "AB".
        s = s.substr(0, std::strlen(s.c_str()));
        human.push_back(s + "\n");
        fields.push_back("\"text\":" + json_string(s));
      } else {
        human.push_back(isatty(STDOUT_FILENO) && n ? dump_lines(b, 0) : calls::to_hex(b.data(), n) + "\n");
        fields.push_back("\"data\":\"" + calls::to_hex(b.data(), n, "") + "\"");
      }
    } else if (c.kinds[i] == 'r') {
      // The operation wrote through a 16- or a 32-bit pointer; the other is 0.
      long long x = v[i].out32 ? v[i].out32 : v[i].out16;
      human.push_back(std::to_string(x) + "\n");
      fields.push_back("\"value\":" + std::to_string(x));
    }
  }
  if (json_) {
    std::string s = "{\"command\":" + json_string(label_) + ",\"call\":" + json_string(call_) + ",\"result\":" + std::to_string(rc);
    for (const std::string &f : fields) s += "," + f;
    json_emit(s + "}");
    return;
  }
  // When nothing is shown, a positive rc is printed; a zero or otherwise empty result prints "ok".
  if (human.empty() && rc > 0) human.push_back(std::to_string(rc) + "\n");  // a count or a speed
  for (const std::string &h : human) std::fputs(h.c_str(), stdout);
  if (human.empty()) std::printf("ok\n");
}

// Each line holds an 8-digit uppercase address, 16 cells with an extra space after the eighth,
// blank cells padding a short last line so the characters line up, and bytes 0x20 to 0x7E as
// characters, others as ".". Example: origin 0x100 with 20 bytes gives lines at 00000100 and
// 00000110.
std::string dump_lines(const std::vector<uint8_t> &bytes, long origin) {
  std::string out;
  char cell[16];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(cell, sizeof cell, "%08lX ", static_cast<unsigned long>(origin) + line);
    out += cell;
    std::string chars;
    for (size_t i = line; i < line + 16; ++i) {
      if (i - line == 8) out += ' ';
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
        out += cell;
        chars += bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  |" + chars + "|\n";
  }
  return out;
}

void print_bytes(const std::vector<uint8_t> &bytes, long origin) {
  // An empty buffer takes the hex branch even on a terminal, printing an empty line.
  if (isatty(STDOUT_FILENO) && !bytes.empty()) std::fputs(dump_lines(bytes, origin).c_str(), stdout);
  else std::printf("%s\n", calls::to_hex(bytes.data(), bytes.size()).c_str());
}

void print_table(bool json) {
  if (!json)
    std::printf("kinds: one letter per argument: h the open reader, n a number, x bytes given in hex, s a text (a "
                "path),\n       o a buffer the operation fills (printed), r a number it returns (printed)\n\n");
  // JSON goes straight to standard output here, not through json_emit.
  if (json) std::printf("[");
  bool first = true;
  for (const calls::Call &c : calls::table()) {
    if (json) {
      std::printf("%s{\"name\":%s,\"kinds\":%s,\"help\":%s}", first ? "" : ",", json_string(c.name).c_str(),
                  json_string(c.kinds).c_str(), json_string(c.help).c_str());
    } else {
      std::printf("%-14s %-6s %s\n", c.name, c.kinds, c.help);
    }
    first = false;
  }
  if (json) std::printf("]\n");
}

}  // namespace ktic::tool
