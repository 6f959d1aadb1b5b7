// The byte transport under the frames. The exchange only needs to send one
// byte and to read one byte within a limit; the hooks around a request let a
// port add what its build does before a frame (drain stale input, switch the
// keyboard of a terminal) and after the response.
//
// Contract:
//   send_byte      >0 on success; 0 or negative on failure (the frame stops, -129)
//   read_byte      0 and the byte; -132 when nothing came within limit_ms;
//                  -128 when the port reported a read failure (where the build says so)
//   before_request called once before the first byte of every request
//   after_response called once after every receive, whatever its outcome
//   waits          this port's wait table
#pragma once

#include <cstdint>

#include "link/waits.h"

namespace ktic {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual int send_byte(uint8_t b) = 0;
  virtual int read_byte(uint8_t &b, int limit_ms) = 0;
  virtual int before_request() { return 0; }
  virtual void after_response() {}
  virtual Waits waits() const = 0;
};

// The transport serving the handle icdev, set up for this call. Transports
// keep no state of their own beyond the process-wide port state.
Transport &transport_for(int icdev);

}  // namespace ktic
