// The status bytes the virtual reader answers with. 0x83, 0x86 and 0x89 carry
// meanings the host relies on; the others are this reader's own choice, picked
// so that the host's -s of each lands on a code that says the same thing
// (0x8F -> -143 length, 0x90 -> -144 address) or on a code the host does not
// use for anything else.
#pragma once

#include <cstdint>

#include "link/protocol.h"

namespace ktic::sim::status {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kPassword = kStatusPassword;  // 0x83: password in effect, not presented
constexpr uint8_t kNoCard = kStatusNoCard1;     // 0x86: the card slot is empty
constexpr uint8_t kNoSam = kStatusNoCard2;      // 0x89: the SAM socket is empty
constexpr uint8_t kWrongPassword = 0x8B;        // 0xB5 with a password that is not the reader's
constexpr uint8_t kUnknown = 0x8C;              // command or card-type byte the reader does not know
constexpr uint8_t kLength = 0x8F;               // a length or count out of range, or malformed data
constexpr uint8_t kAddress = 0x90;              // an address outside the map, or not writable
constexpr uint8_t kBadValue = 0x91;             // a value the reader refuses (a speed code it lacks)
constexpr uint8_t kStoreFailed = 0x92;          // the change could not be kept; nothing was changed

}  // namespace ktic::sim::status
