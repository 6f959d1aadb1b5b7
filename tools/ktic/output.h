// What the tool prints: results as hex or text, or one JSON object; frame
// traces and progress on standard error; failures with the reader's status
// named and the next step; the exit status of each outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"

#include "calls/calls.h"

namespace ktic::tool {

// The exit statuses: one per meaning.
namespace exit_status {
constexpr int kOk = 0;
constexpr int kRefused = 1;      // the reader or the card refused, or the library refused an argument
constexpr int kUsage = 2;        // the command line is wrong
constexpr int kNoCard = 3;       // no card to work with: none came in time (issue), or of an unknown type (detect)
constexpr int kFile = 4;         // a file cannot be read or is wrong
constexpr int kUnreachable = 5;  // the reader cannot be reached or its replies are broken
constexpr int kDatabase = 6;     // the shared database cannot be reached, or refuses
constexpr int kInterrupted = 130;  // issue stopped by Ctrl-C or SIGTERM (the shell's number for SIGINT)
}  // namespace exit_status

struct ExitMeaning {
  int status;
  const char *meaning;
};
// Every exit status with its meaning, for the help and the man page.
const std::vector<ExitMeaning> &exit_meanings();

// The exit status for a library result. call names the operation: a type
// test's -133 is the card's answer, not a broken frame.
int exit_code(long long rc, std::string_view call = {});

// ktic_strerror's text, with the reader's status named when the code is one.
std::string failure_text(long long code);
// What to do next about a library result of the operation call, or "".
std::string next_step(long long code, std::string_view call = {});

// s with control bytes and bytes outside ASCII as \xNN, for messages that
// echo what the user typed or a file held (escaping twice changes nothing).
using ktic::printable;

// Bytes that must never be shown (the bytes of keys): the trace shows each
// byte the mask marks as "**". Set once, before any reader is opened;
// nullptr shows every byte.
using TraceMask = std::function<void(const uint8_t *bytes, size_t len, std::vector<bool> &masked)>;
void set_trace_mask(TraceMask mask);

// Bytes received from the reader so far by the calling thread while an
// Output lives (a broken answer is an answer: the reader is there).
size_t bytes_heard();

class Output {
 public:
  Output(std::string label, std::string call, bool json, bool trace);
  ~Output();
  // Prints the failure of the call named what; returns the exit status.
  int fail(const char *what, long long code);
  void success(const calls::Call &c, const std::vector<calls::Value> &v, long long rc, bool text);

 private:
  std::string label_, call_;
  bool json_;
};

// Prints "ktic: LABEL: TEXT (CODE)" and the next step on standard error, and
// with json the failure object on standard output; returns the exit status.
int print_failure(const std::string &label, const std::string &call, long long code, bool json);

// Bytes read from a card or the reader, on standard output: on a terminal
// 16 a line with the address and the characters, as hexdump -C shows them
// (origin is the address of the first byte); else one line of hex, as
// scripts read it.
void print_bytes(const std::vector<uint8_t> &bytes, long origin = 0);
// The same lines, for a terminal.
std::string dump_lines(const std::vector<uint8_t> &bytes, long origin);

void print_table(bool json);
std::string json_string(const std::string &s);

// With --json the tool prints one JSON value on standard output, when the
// command has ended: what the command gave (json_emit, one JSON object a
// call; any thread), as it is when it is one object, else as an array of
// them in the order they came. json_flush prints it (once); false when
// nothing was given.
void json_emit(const std::string &object);
bool json_emitted();
bool json_flush();
// From now on the value is an array printed as its objects come (those
// given so far first), ended by json_flush: a command that gives an object
// a card over a long run holds none of them.
void json_stream();

}  // namespace ktic::tool
