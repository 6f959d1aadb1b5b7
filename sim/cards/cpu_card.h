// A microprocessor card that answers from a script: an answer to reset and a
// table of command -> response, with the behaviour of a card whose replies
// go out through GET RESPONSE (61xx) and which asks for the right Le (6Cxx).
// The card in the slot and the SAM are both made of one.
//
// Script (a text file; '#' starts a comment, hex may hold blanks):
//   atr HEX                the answer to reset
//   chunk N                most response bytes the card gives at a time
//                          (1..249; the rest waits for GET RESPONSE)
//   COMMAND => RESPONSE    RESPONSE is the data followed by SW1 SW2
// A command matches a rule by its header and data; its Le does not count.
//
// How the card answers an APDU (CLA INS P1 P2 [Lc data] [Le]):
//   - GET RESPONSE (INS C0 with Le): the next bytes waiting; Le larger than
//     what waits: 6C with the count waiting; nothing waiting: 69 85
//   - no rule for the command: 6D 00; a malformed APDU: 67 00
//   - a rule without data: its SW
//   - a rule with data, command without Le: 61 with the count, the data waits
//   - a rule with data, Le (0 meaning 256) not its length: 6C with the length
//   - otherwise the data; more than a chunk: the first chunk and 61 with
//     the count still waiting; the rule's SW comes with the last bytes
//
// On the wire (command 0x21), the data are a T=1 block when they have the
// shape of one (NAD PCB LEN INF LRC, LEN = length - 4): an I-block's INF is
// the APDU, and the card answers with an I-block of its own (its send
// sequence bit alternating from the reset on); a block with a wrong LRC is
// answered with an R-block (PCB 0x81, no INF); an S-block request with its
// response. Data of any other shape are taken as one bare APDU, as the
// reader does for a card spoken to without blocks, and the reply is the
// bare response. An APDU before a reset (or after power off): status 0x93.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card.h"

namespace ktic::sim {

namespace cpu_status {
constexpr uint8_t kNotReset = 0x93;   // no reset since power-up: the card is not active
constexpr uint8_t kWrongCard = 0x94;  // a memory-card command: a CPU card does not take it
}  // namespace cpu_status

using Bytes = std::vector<uint8_t>;

struct Script {
  Bytes atr;
  unsigned chunk = 32;
  struct Rule {
    Bytes command;   // header and data, without Le
    Bytes response;  // data, SW1, SW2
  };
  std::vector<Rule> rules;

  // Parses script text; false and *error (with the line number) on a fault.
  static bool parse(const std::string &text, Script &out, std::string *error);
  std::string text() const;
};

// An ISO 7816 answer to reset announcing T=1 with the given historical bytes
// (and its check byte).
Bytes t1_atr(const std::string &historical);

// The card's logic: reset, APDUs, T=1 blocks.
class ScriptedCard {
 public:
  explicit ScriptedCard(Script script) : script_(std::move(script)) {}

  const Script &script() const { return script_; }
  void set_script(Script s);
  bool active() const { return active_; }

  // Power off: the card forgets everything until the next reset.
  void deactivate();
  // Reset: the card becomes active and answers its ATR.
  Bytes reset();
  // The data of a 0x21 command: a T=1 block or a bare APDU; the reply.
  Bytes exchange(const uint8_t *data, size_t n);
  // One APDU; the response (data, SW1, SW2).
  Bytes apdu(const Bytes &command);

 private:
  Bytes block(uint8_t nad, uint8_t pcb, const Bytes &inf) const;
  Bytes give(Bytes data, const Bytes &sw, size_t le_or_all);

  Script script_;
  bool active_ = false;
  bool send_seq_ = false;  // N(S) of the card's next I-block
  Bytes waiting_;          // response bytes for GET RESPONSE
  Bytes waiting_sw_;       // the SW that comes with the last of them
};

// The model in the card slot.
class CpuCard : public CardModel {
 public:
  CpuCard();
  std::string kind() const override { return "cpu"; }
  Reply handle(const Request &req) override;
  void power(bool on) override;
  Blobs save() const override { return {}; }
  bool load(const Blobs &state) override { return state.empty(); }
  // Replaces the built-in script by the one in the file.
  bool configure(const std::string &path, std::string *error);
  ScriptedCard &card() { return card_; }

 private:
  ScriptedCard card_;
  uint8_t speed_ = 0;  // last value of the card-speed command
};

// Reads a script file.
bool load_script(const std::string &path, Script &out, std::string *error);

// The built-in scripts of the card and the SAM.
Script default_cpu_script();
Script default_sam_script();

std::unique_ptr<CardModel> make_cpu_card();

}  // namespace ktic::sim
