#include "cpu_command.h"

#include <algorithm>
#include <cstdio>

#include "hex.h"

namespace demo {

namespace {

// The columns of "Nad  Pcb  Len  SW1SW2  Data".
constexpr size_t kDataColumn = 23;

}  // namespace

std::string join_boxes(const std::vector<std::string> &boxes) {
  std::string out;
  for (const std::string &b : boxes) out += b;
  return out;
}

std::vector<std::string> spread_digits(const std::string &digits, size_t small_boxes) {
  std::vector<std::string> boxes(small_boxes + 1);
  size_t at = 0;
  for (size_t i = 0; i < small_boxes && at < digits.size(); ++i, at += kBoxDigits)
    boxes[i] = digits.substr(at, kBoxDigits);
  if (at < digits.size()) boxes[small_boxes] = digits.substr(at);
  return boxes;
}

bool hex_byte(const std::string &digits, uint8_t *out) {
  std::vector<uint8_t> b;
  if (digits.size() != 2 || !hex_to_bytes(digits, &b)) return false;
  *out = b[0];
  return true;
}

CommandInput command_from_digits(const std::string &digits, std::vector<uint8_t> *out) {
  std::vector<uint8_t> bytes;
  if (!hex_to_bytes(digits, &bytes)) return CommandInput::NotHex;
  if (bytes.size() > kMaxCommand) return CommandInput::TooLong;
  *out = std::move(bytes);
  return CommandInput::Ok;
}

std::string entry_digits(const uint8_t *entry, size_t n) {
  if (n == 0) return "";
  return bytes_to_hex(entry + 1, std::min<size_t>(entry[0], n - 1));
}

std::vector<uint8_t> t1_block(uint8_t nad, uint8_t pcb, const std::vector<uint8_t> &command) {
  std::vector<uint8_t> block;
  block.reserve(command.size() + 4);
  block.push_back(nad);
  block.push_back(pcb);
  block.push_back(static_cast<uint8_t>(command.size()));
  for (uint8_t b : command) block.push_back(b);
  uint8_t lrc = 0;
  for (uint8_t b : block) lrc ^= b;
  block.push_back(lrc);
  return block;
}

std::string reset_line(const uint8_t *atr, size_t count) {
  size_t n = std::min(count, kFirstLineBytes);
  for (size_t i = 0; i + 2 < n; ++i) {
    if (atr[i] == 0xFF && atr[i + 1] == 0xFF && atr[i + 2] == 0xFF) {
      n = i;
      break;
    }
  }
  return std::string(kDataColumn, ' ') + bytes_to_hex(atr, n);
}

namespace {

// NAD and PCB as given, LEN, SW1 SW2 (the last two of the inf bytes) and
// the data before them, over as many lines as they take.
std::vector<std::string> info_lines(const std::string &nad_pcb, const uint8_t *bytes, size_t inf) {
  const bool has_sw = inf >= 2;
  const size_t data = has_sw ? inf - 2 : inf;
  char head[64];
  if (has_sw)
    std::snprintf(head, sizeof head, "%s%-5u%02x%02x    ", nad_pcb.c_str(), static_cast<unsigned>(inf), bytes[data],
                  bytes[data + 1]);
  else
    std::snprintf(head, sizeof head, "%s%-5u        ", nad_pcb.c_str(), static_cast<unsigned>(inf));
  std::vector<std::string> lines{head + bytes_to_hex(bytes, std::min(data, kFirstLineBytes))};
  for (size_t at = kFirstLineBytes; at < data; at += kMoreLineBytes)
    lines.push_back(std::string(kDataColumn, ' ') + bytes_to_hex(bytes + at, std::min(kMoreLineBytes, data - at)));
  return lines;
}

}  // namespace

std::vector<std::string> reply_lines(const uint8_t *reply, size_t count) {
  if (count < 3) return {std::string(kDataColumn, ' ') + bytes_to_hex(reply, count)};
  char nad_pcb[16];
  std::snprintf(nad_pcb, sizeof nad_pcb, "%02x   %02x   ", reply[0], reply[1]);
  // LEN as the card's block says, the INF bytes as far as the reply holds them.
  std::vector<std::string> lines = info_lines(nad_pcb, reply + 3, std::min<size_t>(reply[2], count - 3));
  char len[8];
  std::snprintf(len, sizeof len, "%-5u", static_cast<unsigned>(reply[2]));
  lines[0].replace(10, 5, len);
  return lines;
}

std::vector<std::string> transmit_lines(const std::vector<uint8_t> &reply) {
  return info_lines("00   --   ", reply.data(), reply.size());
}

}  // namespace demo
