// Recording card operations as call text: each successful call that changes
// a card (or presents its codes, or resets and talks to a microprocessor
// card) becomes the statement that does the same again when the recording
// is replayed on another card. Reads and the reader's own settings are not
// recorded: a replay would have nowhere to put what they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_text.h"
#include "calls/calls.h"

namespace ktic::calls {

// A statement as the recorder writes it. An APDU statement (cpu_transmit,
// sam_transmit) has the APDU as its data and the status word the card
// answered (four hex digits), which the statement then expects.
struct RecordedCall {
  std::string name;
  std::vector<long> args;
  std::vector<uint8_t> data;
  std::string sw;
};

// Whether a successful call of the operation is written down; operations
// that change a card but that an issue file may not run are not, and
// changes_card() tells the caller so that it can say that.
bool recorded_operation(std::string_view name);
bool changes_card(std::string_view name);
// The name a recorded call is written under (the spelling recordings have
// always had).
std::string recorded_name(std::string_view name);

// The statement for a successful call of row c with the values it was
// called with: its numeric arguments as they were passed (AT93C46A words,
// AT45D041 page and offset, AT88SC zone and offset) and the data bytes the
// call took. False when the operation is not recorded.
bool statement_of(const Call &c, const std::vector<Value> &v, RecordedCall &out);

// The sink the recorded statements go to. Any thread may record; the text
// is bounded (800000 bytes unless less is left, for a recording appended to
// a file that already holds some), and a statement that does not fit is
// refused whole with a line that says so: nothing is cut.
class Recorder {
 public:
  explicit Recorder(size_t capacity = Recording::kCapacity) : text_(capacity) {}

  enum class Outcome { kRecorded, kNotRecorded, kCannotReplay, kFull };
  struct Note {
    Outcome outcome;
    std::string line;  // for people; empty when there is nothing to say
  };
  // A statement made elsewhere (a page that records what it did in its
  // own terms); refused like a call that is not recorded.
  Note record(const RecordedCall &call);
  // The same for a successful call of a table row: not recorded (quietly)
  // unless recorded_operation(); a card change no replay may run says so.
  Note record(const Call &c, const std::vector<Value> &v);

  std::string text() const;
  size_t statements() const;
  // Statements that were to be recorded but were not (too large, or not
  // replayable).
  size_t missed() const;
  void clear();

 private:
  Note not_recorded(std::string_view name);

  mutable std::mutex mu_;
  Recording text_;
  size_t statements_ = 0, missed_ = 0;
};

}  // namespace ktic::calls
