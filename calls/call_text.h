// Call text: library calls written down as C-like statements, the form of
// the card-issuing files ("*.dst"). The writer produces the statements a
// recording appends; the reader takes a file apart into statements again,
// including the richer data syntax of hand-written files:
//
//   swr_24c02(icdev,0x10,0x2,*);
//   {0x12,0x34};
//   srd_24c02(icdev,0,16,"out.bin/a");
//   swr_24c64(icdev,0,0,*);{"AB", 'c', 65, ("xy")*3, <photo.bin>[16][100]}
//
// Nothing here touches a reader: replay.h runs the statements.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/printable.h"

namespace ktic::calls {

// ---- Writing ---------------------------------------------------------------

// One statement: name, "(", "icdev," and each argument as "0x%x,", each
// option ("sw=9000") and ",", then either ");" or "*);" and the data block,
// 15 bytes a line as "0x%02x"; CR LF line ends and an empty line after it.
std::string compose_statement(std::string_view name, const std::vector<long> &args, const uint8_t *data, size_t len,
                              const std::vector<std::string> &options = {});

// The text of a recording, bounded like the recording buffer it stands for:
// a statement that does not fit whole is refused, never cut.
class Recording {
 public:
  static constexpr size_t kCapacity = 800000;
  // A recording added to a file that holds some already gets what is left.
  explicit Recording(size_t capacity = kCapacity) : capacity_(capacity < kCapacity ? capacity : kCapacity) {}
  // False (and nothing appended) when the statement would not fit.
  bool append(std::string_view name, const std::vector<long> &args, const uint8_t *data = nullptr, size_t len = 0,
              const std::vector<std::string> &options = {});
  const std::string &text() const { return text_; }
  size_t capacity() const { return capacity_; }
  void clear() { text_.clear(); }

 private:
  size_t capacity_;
  std::string text_;
};

// ---- Reading ---------------------------------------------------------------

// The largest number of bytes a data block may produce (the largest card
// write is 540672 bytes): a repetition or include beyond it is refused
// instead of filling memory.
constexpr size_t kMaxBlockBytes = size_t(1) << 20;

// One statement's text: its call, and the data block after it when there is
// one (without the braces).
struct StatementText {
  std::string_view call;
  std::string_view block;
  bool has_block = false;
};

// Splits a file's text into statements. A statement is a call "name(...)"
// and, when a "{...}" follows it (after blanks and ";"), that data block.
// Quotes are respected inside calls and blocks. On a syntax error returns
// false with the index of the statement that is malformed and why.
bool split_statements(std::string_view text, std::vector<StatementText> &out, size_t &bad_index, std::string &why);

struct Statement {
  std::string name;                  // lowercased, blanks and commas dropped
  std::array<long long, 4> args{};   // numeric arguments after the handle; 0 if absent
  size_t arg_count = 0;              // how many numeric arguments were written
  bool data_arg = false;             // an argument was "*": the data come from the block
  std::string out_file;              // from a string argument
  std::string out_mode = "w";        // after a slash in the string argument
  std::vector<uint8_t> data;         // what the block produced
  // Arguments written "name=value" (the expected status words and the
  // answer's name of an APDU statement: sw=9000|6A82, answer=challenge), in
  // the order written; which a statement takes is the executor's to say.
  std::vector<std::pair<std::string, std::string>> options;
  // The data length the counting rules use: -1 when the block produced no bytes.
  long long data_length() const { return data.empty() ? -1 : static_cast<long long>(data.size()); }
};

// Parses a call: "name(icdev, a, b, c, d)" with up to four arguments after
// the handle; a number (decimal, "0x" hexadecimal, "-..." meaning -1), an
// option "name=value", "*" or a "file/mode" string, the last two ending the
// list.
bool parse_call(std::string_view call, Statement &st, std::string &why);

// Reads the bytes of a file a data block includes; false if it cannot.
using IncludeReader = std::function<bool(const std::string &path, std::vector<uint8_t> &bytes)>;
// The largest file read_file takes: an issue file, or a file a block
// includes (of which a block uses at most kMaxBlockBytes).
constexpr unsigned long long kMaxReadFile = 16ull << 20;
// Reads a regular file from the disk, at most kMaxReadFile bytes; false for
// anything else (a FIFO, a device or a folder is never read).
bool read_file(const std::string &path, std::vector<uint8_t> &bytes);

// A data block item "${...}": spec is the text between "${" and "}"; the
// hook gives its bytes, or false and why not. Call text knows nothing of
// what a field says: whoever runs the text with fields supplies it.
using FieldHook = std::function<bool(std::string_view spec, std::vector<uint8_t> &out, std::string &why)>;

// Parses a data block's items into bytes: numbers (low 8 bits), "strings",
// 'c' characters, <file>[offset][count] includes, (items)*n repetitions and,
// when field is set, "${...}" fields (without it a field is a syntax error).
// A repetition of nothing costs nothing, however large its count.
bool parse_block(std::string_view block, const IncludeReader &include, std::vector<uint8_t> &out, std::string &why);
bool parse_block(std::string_view block, const IncludeReader &include, const FieldHook &field,
                 std::vector<uint8_t> &out, std::string &why);

// How many bytes a block will produce, found without building them: the
// whole syntax is checked and includes are read, but repetitions are
// counted, not expanded. An include of a file for which later(path) holds
// (one that an earlier statement writes) leaves the size unknown.
struct BlockSize {
  unsigned long long bytes = 0;
  bool known = true;
};
bool measure_block(std::string_view block, const IncludeReader &include,
                   const std::function<bool(const std::string &)> &later, BlockSize &size, std::string &why);
// The same with fields, each measured by the bytes its hook gives.
bool measure_block(std::string_view block, const IncludeReader &include, const FieldHook &field,
                   const std::function<bool(const std::string &)> &later, BlockSize &size, std::string &why);

// Text with its control bytes written as \xHH, for
// messages that echo names from a file.
using ktic::printable;

}  // namespace ktic::calls
