// Faults on demand: the reader spoils its answers as a bad line or a
// misbehaving device would.
//
// SPEC is a list of rules separated by ';'. Each rule is a fault kind,
// optionally with '=' and a value, then options separated by ','. Numbers are
// decimal or 0x-prefixed hex; cmd takes a command byte in hex ("b7" or "0xb7").
//
//   Kinds (value and its default):
//     silence        no answer at all
//     lead[=B]       the answer's lead byte is B instead of 0x55 (default 0x00)
//     bcc            the answer's check byte is wrong (inverted)
//     cut=K          only the first K bytes of the answer are sent
//     slow[=MS]      one byte of the answer comes MS milliseconds late
//                    (default 1000; the host waits 800 ms for each byte after
//                    the first, 200 ms in the Windows build)
//     status=S       the answer is status S (1-255) with no data, and the
//                    command is not carried out
//     noise[=N]      N random bytes (default 8) go out before the answer
//   Options:
//     times=N        the rule fires on N requests, then never again (default 1;
//                    0 = no end; the default is 0 when p is given)
//     once, always   times=1, times=0
//     p=P            the rule fires on a request with probability P (0-1)
//     seed=S         seed of the rule's random numbers (p and noise; default 1)
//     cmd=HH         the rule looks only at requests with this command byte
//     skip=K         the first K requests the rule looks at pass untouched
//     at=I           slow: which byte of the answer is late (default 1, the
//                    byte after the lead; 0 delays the whole answer)
//
// Rules are tried in order for every request the reader answers (a good
// frame at the reader's line speed); the first that fires spoils that answer,
// and later rules do not look at it. Except for status, the command has been
// carried out: the answer was spoiled on its way back. What a spoiled answer
// leaves on the line stays there for the host to deal with.
//
//   Examples:
//     silence                        the next request gets no answer
//     status=0x85,cmd=b9,times=2     the next two status queries answer 0x85
//     cut=3,skip=1                   the second request's answer stops after 3 bytes
//     bcc,p=0.1,seed=7               one answer in ten, on average, has a wrong BCC
//     slow=1500,at=4;silence         the first answer stalls before byte 4, the next is lost
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ktic::sim {

enum class FaultKind { Silence, Lead, Bcc, Cut, Slow, Status, Noise };

struct Fault {
  FaultKind kind = FaultKind::Silence;
  int value = 0;               // lead byte, cut count, delay ms, status byte
  int at = 1;                  // slow: index of the late byte
  std::vector<uint8_t> noise;  // noise: the bytes to send first
};

// A piece of an answer on the line: bytes that go out after a pause.
struct Segment {
  int delay_ms = 0;
  std::vector<uint8_t> bytes;
};

// What goes on the line for the answer `frame` spoiled by `fault` (nullptr:
// the frame as it is). A status fault is applied before the frame is built,
// so here it leaves the frame as it is.
std::vector<Segment> shape(const std::vector<uint8_t> &frame, const Fault *fault);

class FaultPlan {
 public:
  // nullopt and *error for a SPEC that does not parse; "" is an empty plan.
  static std::optional<FaultPlan> parse(const std::string &spec, std::string *error);

  // Adds the rules of another plan after this one's.
  void append(FaultPlan other);
  // Called once for each request the reader answers, in order.
  std::optional<Fault> next(uint8_t cmd);
  // No rule can fire any more.
  bool spent() const;
  // Faults delivered so far.
  unsigned long fired() const { return fired_; }

 private:
  struct Rule {
    Fault fault;
    long times = 1;  // 0: no end
    double p = 1.0;
    int cmd = -1;
    long skip = 0;
    long seen = 0;
    long fired = 0;
    std::mt19937 rng{1};
  };
  std::vector<Rule> rules_;
  unsigned long fired_ = 0;
};

}  // namespace ktic::sim
