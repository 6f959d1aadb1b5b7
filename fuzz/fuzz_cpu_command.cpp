// The CPU page's input and lines: any bytes as the NAD, PCB and command
// boxes' text, and as a card's answer. The boxes give back the digits they
// were given; a command the page takes becomes a block that carries it
// whole with a true LEN and LRC; the result lines of any answer keep to
// their columns and show no byte twice or beyond what came.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/core/cpu_command.h"
#include "demo/core/hex.h"

using namespace demo;

namespace {

void check_boxes(const std::string &digits, size_t small) {
  const std::vector<std::string> boxes = spread_digits(digits, small);
  if (boxes.size() != small + 1 || join_boxes(boxes) != digits) std::abort();
  for (size_t i = 0; i < small; ++i)
    if (boxes[i].size() > kBoxDigits) std::abort();
}

void check_command(const std::string &nad_text, const std::string &pcb_text, const std::string &digits) {
  uint8_t nad = 0, pcb = 0;
  if (hex_byte(nad_text, &nad) != (nad_text.size() == 2 && hex_digit(nad_text[0]) >= 0 && hex_digit(nad_text[1]) >= 0))
    std::abort();
  hex_byte(pcb_text, &pcb);
  std::vector<uint8_t> command;
  const CommandInput in = command_from_digits(digits, &command);
  if (in != CommandInput::Ok) {
    if (!command.empty()) std::abort();
    return;
  }
  if (command.size() > kMaxCommand || 2 * command.size() != digits.size()) std::abort();
  // The boxes show the command as the page read it (in lower case).
  std::string lower = digits;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (bytes_to_hex(command.data(), command.size()) != lower) std::abort();
  const std::vector<uint8_t> block = t1_block(nad, pcb, command);
  if (block.size() != command.size() + 4 || block[0] != nad || block[1] != pcb || block[2] != command.size()) std::abort();
  uint8_t lrc = 0;
  for (uint8_t b : block) lrc ^= b;
  if (lrc != 0 || !std::equal(command.begin(), command.end(), block.begin() + 3)) std::abort();
}

void check_lines(const uint8_t *answer, size_t n) {
  const std::string reset = reset_line(answer, n);
  if (reset.size() > 23 + 2 * kFirstLineBytes) std::abort();
  size_t shown = 0;
  const std::vector<std::string> lines = reply_lines(answer, n);
  if (lines.empty()) std::abort();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (l.size() < 23 || (l.size() - 23) % 2 != 0) std::abort();
    const size_t bytes = (l.size() - 23) / 2;
    if (bytes > (i == 0 ? kFirstLineBytes : kMoreLineBytes)) std::abort();
    shown += bytes;
  }
  if (shown > n) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_lines(data, size);
  FuzzedDataProvider in(data, size);
  const std::string nad = in.ConsumeRandomLengthString(4);
  const std::string pcb = in.ConsumeRandomLengthString(4);
  const std::string digits = in.ConsumeRemainingBytesAsString();
  check_boxes(digits, kCommandBoxes);
  check_boxes(digits, kKeyBoxes);
  check_command(nad, pcb, digits);
  return 0;
}
