// The one road to the reader: send a request, receive one checked response,
// turn a non-zero status into -s. Nothing is copied to a caller before the
// frame and its status are good. A handle that is not open gives -136 and
// nothing is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame.h"
#include "link/waits.h"

namespace ktic {

int send_request(int icdev, const Request &req);
// Sends bytes already framed by the caller, as send_request does.
int send_raw(int icdev, const uint8_t *data, size_t len);
// Receives one response frame; the status byte is not looked at.
int receive_response(int icdev, Response &out, FirstWait first = FirstWait::Normal);
// send_request + receive_response; the status byte is not looked at.
int transact(int icdev, const Request &req, Response &out, FirstWait first = FirstWait::Normal);
// transact, then a non-zero status s gives -s.
int exchange(int icdev, const Request &req, Response &out, FirstWait first = FirstWait::Normal);
// exchange for a request whose reply carries nothing the caller needs.
int exchange(int icdev, const Request &req, FirstWait first = FirstWait::Normal);

// Copies exactly n data bytes of a good reply to dst. A reply with fewer data
// bytes than that copies nothing and gives -130: the caller never sees stale
// bytes as data.
int take(const Response &r, uint8_t *dst, size_t n);

}  // namespace ktic
