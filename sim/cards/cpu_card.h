// A microprocessor card that answers from a script: an answer to reset and a
// table of command -> response, with the behaviour of a card whose replies
// go out through GET RESPONSE (61xx) and which asks for the right Le (6Cxx).
// The card in the slot and the SAM are both made of one.
//
// Script (a text file; '#' starts a comment, hex may hold blanks):
//   atr HEX                the answer to reset
//   chunk N                most response bytes the card gives at a time
//                          (1..65536; the rest waits for GET RESPONSE)
//   ifsc N                 the IFSC the ATR announces (1..254; it needs a TA
//                          in the ATR's first T=1 group, as t1_atr makes)
//   wtx N [F]              before each answer the card asks N times for
//                          more time, S(WTX request) with factor F (1)
//   garble N               the card's Nth block (from 1, counted from the
//                          start) goes out once with a wrong LRC
//   COMMAND => RESPONSE    RESPONSE is the data followed by SW1 SW2
// A command matches a rule by its header and data; its Le does not count.
//
// How the card answers an APDU (CLA INS P1 P2 [Lc data] [Le]):
//   - GET RESPONSE (INS C0 with Le): the next bytes waiting; Le larger than
//     what waits: 6C with the count waiting; nothing waiting: 69 85
//   - no rule for the command: 6D 00; a malformed APDU: 67 00
//   - a rule without data: its SW
//   - a rule with data, command without Le: 61 with the count, the data waits
//   - a rule with data, Le not its length: 6C with the length; Le 0 takes
//     256 bytes, or all of them when there are more
//   - otherwise the data; more than a chunk: the first chunk and 61 with
//     the count still waiting; the rule's SW comes with the last bytes
//
// On the wire (command 0x21), the data are a T=1 block when they have the
// shape of one (NAD PCB LEN INF LRC, LEN = length - 4), and the card keeps
// to ISO/IEC 7816-3 as strictly as a real one:
//   - a block with a wrong LRC, an I-block with the wrong N(S), longer than
//     the IFSC, or out of turn: an R-block asking again, N(R) the N(S) the
//     card expects (error bits 01 for the LRC, 10 otherwise)
//   - I-blocks with M set are gathered, each acknowledged by R(N(R)); the
//     APDU is the whole chain
//   - replies longer than the IFSD (32 until the host's S(IFS request))
//     go out chained; the host's R-block with the next N(R) takes the next
//     block, any other R-block has the card's last block sent again
//   - S(RESYNCH), S(IFS) and S(ABORT) requests are answered; S(WTX
//     response) lets the card go on
// Data of any other shape are taken as one bare APDU, as the reader does
// for a card spoken to without blocks, and the reply is the bare response.
// An APDU before a reset (or after power off): status 0x93.
#pragma once

#include <cstdint>
#include <functional>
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
  unsigned wtx = 0;         // S(WTX request)s before each answer
  uint8_t wtx_factor = 1;
  unsigned garble = 0;      // the block sent with a wrong LRC, 0 none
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
// (and its check byte), and an IFSC (TA3) of ifsc.
Bytes t1_atr(const std::string &historical, uint8_t ifsc = 0xFE);

// Where the IFSC of an answer to reset is: the TA of its first T=1 group
// (from group 3 on); 0 when it has none.
size_t atr_ifsc_at(const Bytes &atr);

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
  // A model of its own answers every APDU instead of the script's rules
  // (the file-system card, fs_card.h); the script then gives the ATR.
  using ApduHandler = std::function<Bytes(const Bytes &command)>;
  void set_apdu_handler(ApduHandler h) { handler_ = std::move(h); }

 private:
  Bytes give(Bytes data, const Bytes &sw, size_t le_or_all);
  Bytes t1(const uint8_t *d, size_t n);
  // Sends a block: it becomes the one sent again on request.
  Bytes send(uint8_t pcb, const Bytes &inf);
  Bytes ask_again(uint8_t error);
  Bytes next_reply_block();
  Bytes answer_or_wait();
  // The block protocol as it starts: sequence numbers, sizes, chains and
  // waits (what an S(RESYNCH) starts over, and a deactivation with it).
  void restart_blocks();

  Script script_;
  ApduHandler handler_;
  bool active_ = false;
  Bytes waiting_;     // response bytes for GET RESPONSE
  Bytes waiting_sw_;  // the SW that comes with the last of them
  // The block protocol.
  uint8_t nad_ = 0;
  bool ns_ = false;      // N(S) of the card's next I-block
  bool expect_ = false;  // N(S) of the host's next I-block
  size_t ifsc_ = 32;     // from the ATR
  size_t ifsd_ = 32;     // the host's, 32 until it says otherwise
  Bytes chain_in_;       // the APDU so far, from the host's chained blocks
  Bytes out_;            // the reply not yet sent
  bool sending_ = false; // the card's last I-block had M set
  unsigned wtx_left_ = 0;
  Bytes last_;           // the last block sent, as sent before any garbling
  unsigned blocks_sent_ = 0;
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
