// The byte transport under the frames. The exchange only needs to send one
// byte and to read one byte within a limit; the hooks around a request let a
// port add what its build does before a frame (drain stale input, switch the
// keyboard of a terminal) and after the response.
//
// Contract (tests/transport runs the same cases over every transport). Every
// call gives 0 (or, for a read, a count) on success and a negative code on
// failure, except send_byte: it counts what it wrote, because the exported
// sendchar passes its result on as it stands and its callers are promised a
// positive result (in a terminal's aux mode, the count of the last write).
//   send_byte      >0 on success; 0 or negative on failure (the frame stops, -129)
//   send           the whole request (an empty one included: nothing is
//                  sent); 0, or a negative code: -129 when a byte
//                  could not be sent (bytes already sent stay sent);
//                  a port whose handshake can run out of time gives -132.
//                  By default one send_byte per byte; a port whose bytes need
//                  no wrapping may hand the frame to the system in one call
//   read_byte      0 and the byte; -132 when nothing came within limit_ms;
//                  -128 when the port reported a read failure (where the build says so)
//   read_some      like read_byte, but may deliver up to max bytes that are
//                  already waiting (never more): returns the count, or the code.
//                  early: the bytes are not expected yet (the first of an
//                  answer just asked for), so a port may wait before it looks
//   before_request called once before the first byte of every request
//   after_response called once after every receive, whatever its outcome
//   waits          this port's wait table
//   wide_length    whether a response's data are counted with both length
//                  bytes (offsets 2 and 3) rather than offset 3 alone; the port
//                  says so (the Windows COM port in its long receive, the
//                  parallel port always), never the build
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/waits.h"

namespace ktic {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual int send_byte(uint8_t b) = 0;
  virtual int read_byte(uint8_t &b, int limit_ms) = 0;
  virtual int send(const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i)
      if (send_byte(data[i]) <= 0) return kErrSend;
    return 0;
  }
  virtual int read_some(uint8_t *buf, size_t max, int limit_ms, bool early) {
    (void)max;
    (void)early;
    int rc = read_byte(buf[0], limit_ms);
    return rc == 0 ? 1 : rc;
  }
  virtual int before_request() { return 0; }
  virtual void after_response() {}
  virtual Waits waits() const = 0;
  virtual bool wide_length(FirstWait) const { return false; }
};

// Each open handle has a transport of its own (link/ports.h).

}  // namespace ktic
