// The status bytes the virtual reader answers with: the reader's own table
// (link/reader_status.h), under the names the virtual reader uses.
#pragma once

#include <cstdint>

#include "link/reader_status.h"

namespace ktic::sim::status {

using reader_status::kOk;
using reader_status::kPassword;        // 0x83: password in effect, not presented
using reader_status::kNoCard;          // 0x86: the card slot is empty
using reader_status::kNoSam;           // 0x89: the SAM socket is empty
using reader_status::kWrongPassword;   // 0x8B: 0xB5 with a password that is not the reader's
using reader_status::kUnknown;         // 0x8C: command or card-type byte the reader does not know
using reader_status::kLength;          // 0x8F: a length or count out of range, or malformed data
using reader_status::kAddress;         // 0x90: an address outside the map, or not writable
using reader_status::kBadValue;        // 0x91: a value the reader refuses (a speed code it lacks)
using reader_status::kStoreFailed;     // 0x92: the change could not be kept; nothing was changed

}  // namespace ktic::sim::status
