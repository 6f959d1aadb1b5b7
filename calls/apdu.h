// APDU statements of call text: cpu_transmit and sam_transmit carry one
// APDU, their data block, to the card or the SAM, the library speaking the
// block protocol on every run:
//
//   cpu_transmit(icdev,*);{0x00,0xA4,0x04,0x00,0x06,"KTICAP"}
//   cpu_transmit(icdev,sw=9000|6A82,*);{0x00,0xA4,0x00,0x00,0x02,0x00,0x15}
//   cpu_transmit(icdev,answer=challenge,*);{0x00,0x84,0x00,0x00,0x08}
//   cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x08,${=challenge}}
//
// Each has the status words it accepts (sw=, by default 90 00; a 61xx is
// followed by the library); any other answer fails the card at that
// statement. answer=NAME keeps the answer's data (without SW1 SW2) for the
// statements after it, as the item ${=NAME} or ${=NAME[offset][count]}; a
// word "=NAME" inside another field (a cryptogram's input) stands for the
// same bytes. cpu_protocol statements (a T=1 block written by hand) take
// sw= and answer= too and are checked the same way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_text.h"
#include "calls/status_words.h"

namespace ktic::calls {

// The result of a statement the card answered with a status word it does
// not accept (the message names the status word and its meaning). Outside
// the library's codes and the reader's statuses.
constexpr int kReplayRefused = -1000;

// cpu_transmit, sam_transmit.
bool apdu_statement(std::string_view name);
// Statements that reach the SAM.
bool sam_statement(std::string_view name);

// What a statement accepts and keeps of its answer.
struct ApduRules {
  std::vector<SwPattern> accept{SwPattern{}};  // 90 00 unless sw= says otherwise
  std::string answer;                          // answer=NAME, or ""
};
// The sw= and answer= arguments of a statement that takes them; false and why.
bool apdu_rules(const Statement &st, ApduRules &rules, std::string &why);
// A name an answer may have: letters, digits and '_', not starting with a digit.
bool answer_name(std::string_view name);

// Whether bytes are one short APDU (CLA INS P1 P2, then Le, or Lc and its
// data, or Lc, data and Le); false and why.
bool apdu_shape(const std::vector<uint8_t> &apdu, std::string &why);
// The data field of a short APDU (empty when it has none).
std::vector<uint8_t> apdu_data(const std::vector<uint8_t> &apdu);
// Its Le as a count (Le 00 is 256), or -1 when it has none.
long apdu_le(const std::vector<uint8_t> &apdu);

// The answers of a run by name. While a file is checked, before any card,
// an answer is only announced: known is false and data stands in with as
// many bytes as its statement's Le asks for (8 without one).
struct Answer {
  std::vector<uint8_t> data;
  bool known = true;
};
using Answers = std::map<std::string, Answer>;

// The field hook of a run that has answers: "${=NAME}" and
// "${=NAME[offset][count]}" give the answer's bytes; inside any other field
// a word "=NAME..." becomes "0x" and the bytes' hex before the fields of
// hook see it. An answer no earlier statement names is an error; used_unknown
// is set when an announced answer stood in.
FieldHook with_answers(const FieldHook &hook, const Answers &answers, bool &used_unknown);

// One APDU to the card or the SAM: the library's result; on 0, answer holds
// the data and sw the status word.
long long transmit_apdu(int icdev, bool sam, const std::vector<uint8_t> &apdu, std::vector<uint8_t> &answer,
                        unsigned &sw);
// Resets the SAM (each build with its own call); the library's result.
long long reset_sam(int icdev, std::vector<uint8_t> &atr);

// Why a statement fails on an answer it does not accept ("" when it accepts it).
std::string refusal(const ApduRules &rules, unsigned sw);

}  // namespace ktic::calls
