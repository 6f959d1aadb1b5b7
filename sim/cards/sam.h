// The reader's SAM sockets and the SAM in them. The reader hands this model
// every request whose card-type byte is 0x21 (reader.h, insert_sam()).
//
// - The reader has SAM sockets 1 to 4; the SAM sits in socket 1. 0x23 with a
//   value 1..4 selects the socket the following SAM commands reach (status
//   0, even for an empty socket); any other value: 0x91. Socket 1 is
//   selected at power-up.
// - A selected socket without a SAM answers every other command 0x89.
// - 0xB2 switches the SAM's supply on, 0xB3 off (the SAM forgets its state).
//   0x20 resets it (switching the supply on first) and answers its ATR.
// - 0x21: as the card in the slot (cpu_card.h); 0x93 while the SAM has not
//   been reset since its supply came on.
// - 0x22 (card speed) takes one value byte and keeps it.
// Nothing of the SAM is kept in the state file: it comes with the options
// of each start.
#pragma once

#include <memory>
#include <string>

#include "cards/cpu_card.h"

namespace ktic::sim {

class SamSocket : public CardModel {
 public:
  static constexpr int kSockets = 4;
  static constexpr int kSamSocket = 1;

  SamSocket();
  std::string kind() const override { return "sam"; }
  Reply handle(const Request &req) override;
  void power(bool on) override;
  Blobs save() const override { return {}; }
  bool load(const Blobs &state) override { return state.empty(); }

  bool configure(const std::string &path, std::string *error);
  // The SAM itself (a model of its own may answer its APDUs).
  ScriptedCard &card() { return sam_; }
  int selected() const { return selected_; }
  bool powered() const { return powered_; }

 private:
  ScriptedCard sam_;
  int selected_ = kSamSocket;
  bool powered_ = false;
  uint8_t speed_ = 0;
};

// A SAM with the built-in script, or with the script in the file at path.
std::unique_ptr<SamSocket> make_sam(const std::string &path, std::string *error);

}  // namespace ktic::sim
