// The CPU page's fields and lines without widgets: hexadecimal boxes of four
// digits, the T=1 block that carries a command to the card, and the result
// lines that show the card's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

constexpr size_t kMaxCommand = 255;  // the largest command a T=1 block carries

// Every field is a row of small boxes of four digits and one free box at
// the end that takes the rest.
constexpr size_t kBoxDigits = 4;
constexpr size_t kKeyBoxes = 7;
constexpr size_t kDataBoxes = 7;
constexpr size_t kResultBoxes = 7;
constexpr size_t kCommandBoxes = 15;

// The digits of the boxes in box order, joined.
std::string join_boxes(const std::vector<std::string> &boxes);
// The digits spread over small_boxes boxes of four and the free box:
// small_boxes + 1 texts, the last holding whatever is left.
std::vector<std::string> spread_digits(const std::string &digits, size_t small_boxes);

// The page's hexadecimal input. A byte field (NAD, PCB): exactly two
// digits. A command: an even number of digits, at most kMaxCommand bytes.
bool hex_byte(const std::string &digits, uint8_t *out);
enum class CommandInput { Ok, NotHex, TooLong };
CommandInput command_from_digits(const std::string &digits, std::vector<uint8_t> *out);

// A command slot or history entry of the settings file (a length byte, then
// the command; n bytes in all): the command's digits, as the boxes show them.
std::string entry_digits(const uint8_t *entry, size_t n);

// A T=1 information block: NAD, PCB, LEN = the number of command bytes, the
// command bytes, and the LRC (XOR of every byte before it). LEN is one byte:
// the caller keeps the command within kMaxCommand bytes.
std::vector<uint8_t> t1_block(uint8_t nad, uint8_t pcb, const std::vector<uint8_t> &command);

// Result lines under the heading "Nad  Pcb  Len  SW1SW2  Data": each column
// starts where its heading does; data bytes as lowercase hexadecimal.
constexpr size_t kFirstLineBytes = 30;  // data bytes on a result line
constexpr size_t kMoreLineBytes = 28;   // on each line that continues it

// The answer to reset: at most kFirstLineBytes bytes in the data column,
// ending before the first run of three 0xFF bytes (the filler of the
// answer buffer).
std::string reset_line(const uint8_t *atr, size_t count);

// The reply block of a T=1 exchange (NAD, PCB, LEN, INF; count: the bytes
// the library wrote): NAD and PCB, LEN in decimal, the last two INF bytes
// as SW1 SW2, the INF bytes before them as data, going on over lines of
// kMoreLineBytes bytes. A reply shorter than its LEN says shows only the
// bytes it holds.
std::vector<std::string> reply_lines(const uint8_t *reply, size_t count);

// The whole reply of an APDU the library exchanged (data, SW1 SW2) in the
// same columns: NAD 00, PCB "--" (the library chose the blocks), LEN the
// reply's length in decimal.
std::vector<std::string> transmit_lines(const std::vector<uint8_t> &reply);

}  // namespace demo
