// The status bytes a reader answers with (the second byte of a response),
// what each means and what the user can do next. The library returns a
// status s as -s; the tool names the status beside ktic_strerror's text,
// and the virtual reader and its card models answer with these constants.
//
// 0x83, 0x86 and 0x89 carry meanings the library relies on (link/protocol.h);
// the others are picked so that -s lands on a code that says the same thing
// (0x8F -> -143 length, 0x90 -> -144 address) or on a code the library does
// not use for anything else. 0x95 is left out: -149 means a port in use.
#pragma once

#include <cstdint>

#include "link/protocol.h"

namespace ktic::reader_status {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kPassword = kStatusPassword;  // the reader's password is in effect, not presented
constexpr uint8_t kNoCard = kStatusNoCard1;     // the card slot is empty
constexpr uint8_t kNoSam = kStatusNoCard2;      // the selected SAM socket is empty
constexpr uint8_t kWrongPassword = 0x8B;        // a password compare with a password that is not the reader's
constexpr uint8_t kUnknown = 0x8C;              // a command or card-type byte the reader does not know
constexpr uint8_t kLength = 0x8F;               // a length or count out of range, or malformed data
constexpr uint8_t kAddress = 0x90;              // an address outside the map, or not writable
constexpr uint8_t kBadValue = 0x91;             // a value the reader refuses (a speed code it lacks)
constexpr uint8_t kStoreFailed = 0x92;          // the change could not be kept; nothing was changed
constexpr uint8_t kNoAnswer = 0x93;             // the card did not answer: not reset, or another type
constexpr uint8_t kWrongCode = 0x94;            // a wrong code (a try is spent), or a command the card lacks
constexpr uint8_t kLocked = 0x96;               // no try left: the card takes no code and no change
constexpr uint8_t kNotPresented = 0x97;         // the code that guards this has not been presented

struct Status {
  uint8_t byte;
  const char *meaning;  // a few words, after "the reader answered status 0xNN: "
  const char *next;     // what to do about it, or nullptr
};

inline constexpr Status kStatuses[] = {
    {kPassword, "the reader's password has not been presented",
     "present it: ktic password compare HEX6"},
    {kNoCard, "no card in the slot", "insert a card"},
    {kNoSam, "no SAM in the socket", "insert a SAM, or choose another socket: ktic sam select N"},
    {kWrongPassword, "wrong reader password", "present the reader's password: ktic password compare HEX6"},
    {kUnknown, "a command the reader does not know for this card", nullptr},
    {kLength, "a length or count the reader refuses", nullptr},
    {kAddress, "an address outside the card or not writable", nullptr},
    {kBadValue, "a value the reader refuses", nullptr},
    {kStoreFailed, "the change was not kept (nothing was changed)", "try again"},
    {kNoAnswer, "the card has not been reset or does not answer",
     "a CPU card or SAM: reset it first (ktic cpu reset, ktic sam reset); a memory card: is it of this type? "
     "(ktic detect)"},
    {kWrongCode, "wrong code, or a command this card does not take",
     "present the right code (each wrong one spends a try: mind the error counter)"},
    {kLocked, "the card is locked: no try left for its code", nullptr},
    {kNotPresented, "the code that guards this has not been presented", "present it first: ktic CARD present HEX"},
};

// The row for a status byte, or nullptr.
inline constexpr const Status *find(int byte) {
  for (const Status &s : kStatuses)
    if (s.byte == byte) return &s;
  return nullptr;
}

}  // namespace ktic::reader_status
