// The state file: the reader's memory and every card, kept so that a
// restarted reader has everything it had.
//
//   ktic-sim state 1
//   memory <hex of the 416 bytes of the reader's map>
//   slot <kind of the card in the slot, or none>
//   card <kind> <name> <hex>        one line per named byte string of a card
//
// Saving writes a temporary file beside the target, flushes it to the disk
// and renames it over the target, so the file is always either the old state
// or the new one.
#pragma once

#include <cstddef>
#include <string>

#include "reader.h"

namespace ktic::sim {

enum class LoadResult { Loaded, Missing, Bad };

// The most a state file may hold: every card kind at once, in hexadecimal,
// is a few megabytes.
constexpr size_t kMaxStateFile = 16u << 20;

// Missing: no file at path (state untouched). Bad: *error says why (also
// for anything but a regular file, or a file larger than kMaxStateFile).
LoadResult load_state(const std::string &path, ReaderState &state, std::string *error);
bool save_state(const std::string &path, const ReaderState &state, std::string *error);

std::string to_text(const ReaderState &state);
bool from_text(const std::string &text, ReaderState &state, std::string *error);

}  // namespace ktic::sim
