// The table of every exported operation: its name and the kinds of its
// arguments (checked against the function's parameters when the table is
// compiled), with a thunk that calls it from parsed
// values. The command-line tool (and later the demo's recorder and replay)
// reach every operation through it: a new operation is a new row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/atr.h"

namespace ktic::calls {

// Argument kinds, one letter each in Call::kinds.
//   h  the open device handle
//   n  an integer
//   x  bytes the call takes (given as hex)
//   o  a buffer the call fills (sized by Call::out_size)
//   r  an integer the call returns through a pointer
//   s  a text (a path)

struct Value {
  long long num = 0;
  std::vector<uint8_t> bytes;
  std::string text;
  int16_t out16 = 0;
  int32_t out32 = 0;
  // What an 'r' argument received, whichever width the C type has.
  long long returned() const { return out32 ? out32 : out16; }
};

struct Call;
using Thunk = long long (*)(std::vector<Value> &);

struct Call {
  const char *name;
  const char *kinds;
  // Size of the 'o' buffer: the value of argument out_size_arg when it is
  // >= 0, else out_size_fixed (rounded up by out_size_round).
  int out_size_arg;
  int out_size_fixed;
  Thunk thunk;
  const char *help;
  // What each 'x' argument must hold, in order, separated by commas: "@N"
  // at least as many bytes as argument N says, "N" exactly N bytes. Left
  // out: at least as many as the 'n' argument just before it says.
  const char *in_rule = nullptr;
  int out_size_round = 1;  // the 'o' size is rounded up to a multiple of this
  // Whether the operation changes what a card holds (data, codes, protection,
  // fuses, erases), and the row of the read that gives the written bytes back
  // for the same numeric arguments (nullptr when nothing reads them back).
  bool writes_card = false;
  const char *read_partner = nullptr;
};

// A row for an operation that writes a card: read_partner names the read
// that gives its bytes back, or is nullptr (codes, fuses, erases).
inline Call card_write(Call c, const char *read_partner = nullptr) {
  c.writes_card = true;
  c.read_partner = read_partner;
  return c;
}

// The rows this build has.
const std::vector<Call> &table();
const Call *find(std::string_view name);

// Parses the command-line words of a call (every argument but 'h', 'o' and
// 'r') into values and sizes the output buffer. Returns "" or an error text.
std::string parse_args(const Call &c, const std::vector<std::string> &words, int handle, std::vector<Value> &out);
// The two checks parse_args makes once the values are in place, for callers
// that make the values themselves: sizes the 'o' buffers, and checks that
// each 'x' argument holds what the call will read of it. "" or an error text.
std::string size_outputs(const Call &c, std::vector<Value> &values);
std::string check_inputs(const Call &c, const std::vector<Value> &values);

// Number in decimal or 0x hexadecimal, possibly negative (never octal: 010
// is ten); false if it is not one or does not fit [lo, hi].
bool parse_number(const std::string &s, long long lo, long long hi, long long &v);
// Hex bytes, with blanks, tabs or colons allowed between whole bytes; false
// on a separator inside a byte, an odd count or a bad digit.
bool parse_hex(const std::string &s, std::vector<uint8_t> &out);
std::string to_hex(const uint8_t *p, size_t n, const char *sep = " ");
// The length of an answer to reset, from its own structure (at most n).
using ktic::atr_length;

}  // namespace ktic::calls
