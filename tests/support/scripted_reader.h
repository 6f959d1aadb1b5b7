// A reader that follows a script, on the master side of a real pseudo-
// terminal. It records every request frame the library sends and answers
// each from a queue of scripted replies (or stays silent). Wire tests assert
// the exact bytes of the requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <termios.h>
#include <thread>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A response frame with a correct BCC.
Bytes response(uint8_t status, const Bytes &data = {});

struct Reply {
  Bytes bytes;            // sent as they stand (may be a broken frame)
  int delay_ms = 0;       // before the first byte
  int gap_after = -1;     // if >= 0: pause gap_ms after this many bytes
  int gap_ms = 0;
  speed_t then_speed = 0;  // if set: the reader's speed after this reply
};

class ScriptedReader {
 public:
  // aux_wrap: the bytes the host puts around each request byte (terminal
  // aux mode); they are checked and stripped before frames are assembled.
  explicit ScriptedReader(std::string aux_start = "", std::string aux_end = "");
  ~ScriptedReader();

  const std::string &slave_path() const { return slave_; }
  int master_fd() const { return master_; }

  // Queues a reply for the next request; requests with no reply queued get
  // silence.
  void reply(Reply r);
  void reply(const Bytes &frame) { reply(Reply{frame}); }
  // Answers requests for which no reply is queued (silence if it returns
  // no bytes).
  void set_responder(std::function<Reply(const Bytes &request)> fn);
  // Answers only while the host's line speed is this one (0: any speed), as
  // a reader set to one speed does.
  void set_speed(speed_t s);
  speed_t host_speed();
  // Writes bytes now, unasked (stale bytes in the host's queue).
  void push(const Bytes &bytes);
  // Waits until the host's input queue holds at least n bytes (bounded):
  // what push() wrote has then crossed the pty.
  bool wait_queued(size_t n, int timeout_ms = 5000);

  // Request frames received so far (whole frames, lead byte to BCC).
  std::vector<Bytes> requests();
  // Every byte received from the host, as it came (wrapping included).
  Bytes raw();
  void clear();
  // Waits until n bytes have come from the host (bounded).
  bool wait_raw(size_t n, int timeout_ms = 10000);
  // Waits until n requests have arrived (bounded).
  bool wait_requests(size_t n, int timeout_ms = 5000);
  // Waits until n replies have been written whole since the start (bounded):
  // a late reply is then all in the host's queue, none of it still to come.
  bool wait_replies_sent(size_t n, int timeout_ms = 5000);

 private:
  void run();
  void handle(uint8_t b);

  std::string slave_;
  int master_ = -1;
  int keep_slave_ = -1;  // keeps the pty alive while the host closes and reopens
  int stop_pipe_[2] = {-1, -1};
  std::string start_, end_;
  size_t wrap_pos_ = 0;
  int wrap_phase_ = 0;  // 0: in the start string, 1: the byte, 2: in the end string
  Bytes partial_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t replies_sent_ = 0;
  std::deque<Reply> replies_;
  std::function<Reply(const Bytes &)> responder_;
  speed_t speed_ = 0;
  std::vector<Bytes> requests_;
  Bytes raw_;
  std::thread thread_;
};

}  // namespace testing_support
