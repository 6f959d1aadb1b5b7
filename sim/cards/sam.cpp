/*
 * Models the reader's SAM sockets around one ScriptedCard. handle() serves socket selection first,
 * then refuses every other command unless socket 1 is selected, and passes power, reset, APDU and
 * speed commands to the card. powered_ and the card's own active state together decide whether
 * APDUs are accepted.
 */
#include "cards/sam.h"

#include "link/protocol.h"
#include "status.h"

namespace ktic::sim {

SamSocket::SamSocket() : sam_(default_sam_script()) {}

Reply SamSocket::handle(const Request &req) {
  const auto status_only = [](uint8_t s) { return Reply{s, {}, false}; };
  if (req.cmd == byte(Cmd::SamSelect)) {
    if (req.n != 1) return status_only(status::kLength);
    const int v = req.data[0];
    // Any socket 1..4 may be selected. An empty socket still succeeds here, but later commands to
    // it get kNoSam.
    if (v < 1 || v > kSockets) return status_only(status::kBadValue);
    selected_ = v;
    return Reply{};
  }
  if (selected_ != kSamSocket) return status_only(status::kNoSam);
  switch (static_cast<Cmd>(req.cmd)) {
    case Cmd::PowerOn:
      powered_ = true;
      return Reply{};
    case Cmd::PowerOff:
      powered_ = false;
      sam_.deactivate();
      return Reply{};
    case Cmd::CpuReset:
      // Reset switches the supply on as well, so a reset alone is enough before an APDU.
      powered_ = true;
      return Reply{status::kOk, sam_.reset(), false};
    case Cmd::CpuApdu:
      // Power-off deactivates the card, so after off and on again a reset is needed before APDUs
      // are accepted.
      if (!powered_ || !sam_.active()) return status_only(cpu_status::kNotReset);
      return Reply{status::kOk, sam_.exchange(req.data.data(), req.n), false};
    case Cmd::CardBaud:
      if (req.n != 1) return status_only(status::kLength);
      speed_ = req.data[0];
      return Reply{};
    default:
      return status_only(status::kUnknown);
  }
}

// The reader's power-up: the SAM's supply is off and socket 1 selected.
void SamSocket::power(bool on) {
  // Power-up changes nothing here; only power-down resets the supply, selection and card.
  if (on) return;
  powered_ = false;
  selected_ = kSamSocket;
  sam_.deactivate();
}

bool SamSocket::configure(const std::string &path, std::string *error) {
  Script s;
  if (!load_script(path, s, error)) return false;
  sam_.set_script(std::move(s));
  return true;
}

std::unique_ptr<SamSocket> make_sam(const std::string &path, std::string *error) {
  auto sam = std::make_unique<SamSocket>();
  // An empty path or "default" keeps the built-in script. A script that fails to load yields
  // nullptr, with *error set by load_script.
  if (!path.empty() && path != "default" && !sam->configure(path, error)) return nullptr;
  return sam;
}

}  // namespace ktic::sim
