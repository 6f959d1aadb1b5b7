// The reader itself: its own memory map, the password lock, the line-speed
// byte and the card slot. No I/O here: the server feeds it checked request
// frames and sends what it answers; this is what tests drive directly too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "card.h"
#include "common/reader_map.h"
#include "link/frame.h"

namespace ktic::sim {

constexpr char kDefaultVersion[] = "KTSIM-V1.00A";

// What the reader keeps across power cycles and runs (the state file).
struct ReaderState {
  std::array<uint8_t, reader_map::kSize> memory{};
  std::string slot = "none";            // kind of the card in the slot
  std::map<std::string, Blobs> cards;   // every card's state by kind, in the slot or not
};

// A fresh reader's memory: erased general memory (0xFF), 9600 bits/s and
// half-byte parallel mode, password off, password FF FF FF, counter 0, and a
// serial number.
std::array<uint8_t, reader_map::kSize> fresh_memory();

// Speed code of the configuration byte that the reader can run at (1 to 9),
// or 0.
int line_code(uint8_t config);

class Reader {
 public:
  explicit Reader(std::string version = kDefaultVersion);

  // Answers one checked request frame.
  Reply handle(const Request &req);
  // The response to the last request has gone out: a line speed written by
  // that request takes effect now.
  void response_sent();
  // Bits per second the reader listens and talks at.
  long line_speed() const;
  // Power-up: locked if the password is in effect, the line runs at the
  // configured speed, the card's contacts are off.
  void power_up();
  // Writes the speed code of bps into the configuration byte and runs at it
  // (the --speed option); false for a speed the reader lacks.
  bool set_speed(long bps);
  // Writes the reader's serial number (the --serial option): 1 to 16
  // printable ASCII characters, a shorter one filled up with blanks at the
  // end; false for anything else.
  bool set_serial(const std::string &text);

  // The card slot. insert() of a kind takes that card back from the tray if
  // it was used before (its memory kept), else a fresh one; "none" empties
  // the slot. A card taken out goes to the tray, never away.
  bool insert(const std::string &kind);
  void insert(std::unique_ptr<CardModel> card);
  bool remove();
  // A new, blank card of the kind in the slot; one of that kind in the tray
  // is gone for good (the feeder's stacker took it).
  bool insert_blank(const std::string &kind);
  // Kind of the card last taken out ("" when none was).
  const std::string &tray_kind() const { return last_out_; }
  // Removes the card, or puts back the one last taken out (or `fallback`).
  void toggle(const std::string &fallback);
  bool has_card() const { return slot_ != nullptr; }
  std::string card_kind() const { return slot_ ? slot_->kind() : "none"; }
  CardModel *card() { return slot_.get(); }

  // A model of this reader's own for a kind: every card of that kind the
  // reader makes from now on (put in, fed, taken from the state file) comes
  // from make (the CPU card with a file system of a profile). Empty: the
  // kind's own model.
  void set_maker(const std::string &kind, std::function<std::unique_ptr<CardModel>()> make);

  // The SAM socket: every request with card type 0x21 goes to the model in
  // it (nullptr empties it; an empty socket answers 0x89). Not part of the
  // saved state.
  void insert_sam(std::unique_ptr<CardModel> sam);
  CardModel *sam() { return sam_.get(); }

  ReaderState save() const;
  // Replaces memory and cards by the state (locked or open stays as it
  // was until the next power-up). False and *error if the state cannot be taken; nothing changes.
  bool load(const ReaderState &state, std::string *error);

  const std::array<uint8_t, reader_map::kSize> &memory() const { return mem_; }
  bool locked() const;
  unsigned beeps() const { return beeps_; }

 private:
  Reply reader_command(const Request &req);
  Reply read_memory(const Request &req);
  Reply write_memory(const Request &req);
  Reply card_command(const Request &req);
  std::unique_ptr<CardModel> take_from_tray(const std::string &kind);
  // A fresh card of the kind, from this reader's maker or the kind's own.
  std::unique_ptr<CardModel> make(const CardKind &k);

  std::string version_;
  std::array<uint8_t, reader_map::kSize> mem_;
  bool open_ = true;  // the password was compared, or not in effect at power-up
  int active_code_ = 4;
  bool speed_pending_ = false;
  unsigned beeps_ = 0;
  std::unique_ptr<CardModel> slot_;
  std::unique_ptr<CardModel> sam_;
  std::map<std::string, std::unique_ptr<CardModel>> tray_;
  std::map<std::string, Blobs> unknown_;  // cards of kinds this build has no model for
  std::string last_out_;                  // kind of the card last taken out
  std::map<std::string, std::function<std::unique_ptr<CardModel>()>> makers_;  // set_maker()
};

}  // namespace ktic::sim
