// Where a card page offers each successful library call: the operation's
// name, its numeric arguments after the handle (as they were passed: AT93C46A
// words, AT45D041 page and offset, AT88SC zone and offset) and the bytes the
// call took. Issue-card recording fills this in; until then nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct CardCall {
  std::string name;
  std::vector<long> args;
  std::vector<uint8_t> data;
  std::string sw{};  // an APDU's: the status word it was answered with, four hex digits
};

class CallRecorder {
 public:
  virtual ~CallRecorder() = default;
  // Called on the worker that made the call, with the card-operation lock held.
  virtual void record(const CardCall &) {}
};

}  // namespace demo
