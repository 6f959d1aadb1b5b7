// What a microprocessor card holds of the writes an issue file made by
// APDU: each write is read back as the card gives it, after a reset and the
// selects that came before the write.
//
//   UPDATE BINARY, WRITE BINARY (D6, D0)  READ BINARY (B0) with the same P1 P2
//   UPDATE RECORD, WRITE RECORD (DC, D2)  READ RECORD (B2) of the record P1
//     with P2 naming a record by number
//   APPEND RECORD (E2)                    READ RECORD of record k: the k-th
//                                         record the plan appends to that file
//                                         (the file was empty; a linear file)
//
// An area the card will not show (a select it does not answer 90 00, a read
// it refuses for its access rules or a file it lacks) cannot be compared and
// is skipped; a record it does not have (6A 83) or bytes past a file's end
// (6B 00, 62 82) do not hold what was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calls/replay.h"

namespace ktic::calls {

// The name of an APDU write in a plan.
constexpr const char *kApduWriteName = "cpu_transmit";

// Whether an instruction writes bytes a read gives back.
bool readable_write(uint8_t ins);
// The area of an APDU write: its header as the arguments, its data field
// and the selects before it.
WrittenArea apdu_written_area(size_t index, const std::vector<uint8_t> &apdu,
                              const std::vector<std::vector<uint8_t>> &selects);

// read_back() for a plan of APDU writes: resets the card, then reads each
// area back after its selects.
ReadBack apdu_read_back(int icdev, const std::vector<WrittenArea> &plan, long long &code, std::string &why,
                        size_t *compared);

}  // namespace ktic::calls
