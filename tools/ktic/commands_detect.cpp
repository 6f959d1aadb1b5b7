// `ktic detect`: which card is in the reader. chk_card only runs the memory
// cards' type tests, so when it finds nothing the command goes on as a
// person at the reader would: a card in the slot that answers a reset is a
// microprocessor card; with the slot empty, a SAM that answers a reset is
// reported. The answer says plainly what detection cannot tell apart (cards
// that share a type test's answer) and what it does not know (cards that no
// type test recognises), both read from the card-name table.
#include <cstdio>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "cards/card_names.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

using cards::CardName;
using cards::kCardNames;

// Codes of the answers chk_card has none for (the demonstration program's
// numbers for them).
constexpr int kCpuCode = 70;
constexpr int kSamCode = 71;

// The exit status when the command ran but found no card it can name in
// the slot (the slot empty, or a card of a type it does not recognise).
constexpr int kNoCardExit = exit_status::kNoCard;

struct Answer {
  int code = 0;
  std::string name;  // a canonical card name, "sam", "unknown"
  std::string note;  // what a person reads after the name
  std::string atr;   // hex, for the microprocessor card and the SAM
  bool names_card = true;  // the note qualifies the name: "NAME (NOTE)", else "NAME: NOTE"
};

bool is_memory_card(const CardName &c) {
  const std::string_view n = c.name;
  return n != "cpu" && n != "none";
}

// "4432" for 4442's answer: the other cards that chk_card names the same.
std::vector<const CardName *> sharing(int code, const CardName *self) {
  std::vector<const CardName *> out;
  for (const CardName &c : kCardNames)
    if (&c != self && c.detect == code) out.push_back(&c);
  return out;
}

// The memory cards no type test recognises, as "SLE4418, AT88SC101 or AT93C66".
std::string unrecognised_chips() {
  std::vector<const char *> chips;
  for (const CardName &c : kCardNames)
    if (is_memory_card(c) && c.detect == 0) chips.push_back(c.chip);
  std::string s;
  for (size_t i = 0; i < chips.size(); ++i)
    s += std::string(i == 0 ? "" : i + 1 == chips.size() ? " or " : ", ") + chips[i];
  return s;
}

Answer memory_card(int code) {
  Answer a;
  a.code = code;
  const CardName *row = nullptr;
  for (const CardName &c : kCardNames)
    if (c.detect == code) {
      row = &c;
      break;
    }
  if (!row) {  // a code this table lacks: say it as the library gave it
    a.name = "unknown";
    a.note = "chk_card answered " + std::to_string(code) + ", a code this tool does not know";
    a.names_card = false;
    return a;
  }
  a.name = row->name;
  a.note = row->chip;
  const std::vector<const CardName *> others = sharing(code, row);
  if (!others.empty()) {
    std::string alt;
    for (const CardName *o : others) alt += std::string(alt.empty() ? "" : " or ") + o->name;
    a.note = "or " + alt + ": detection cannot tell them apart";
  }
  return a;
}

// A reset of the card in the slot or of the SAM: true when it answered, with
// its answer to reset.
bool reset_answer(int dev, bool sam, std::vector<uint8_t> &atr) {
  atr.assign(KT_ATR_MAX, 0);
  if (sam) {
    kt_int count = 0;
    if (sam_reset(dev, &count, atr.data()) != 0) return false;
    atr.resize(count > 0 && count <= KT_ATR_MAX ? size_t(count) : 0);
  } else {
    if (cpu_reset(dev, atr.data()) != 0) return false;
    atr.resize(calls::atr_length(atr.data(), atr.size()));
  }
  return true;
}

void print(const RunContext &c, const Answer &a) {
  if (c.json) {
    std::string s = "{\"command\":" + json_string(c.label) + ",\"call\":\"chk_card\",\"result\":0,\"code\":" +
                    std::to_string(a.code) + ",\"name\":" + json_string(a.name) +
                    ",\"note\":" + json_string(a.note);
    if (!a.atr.empty()) s += ",\"atr\":" + json_string(a.atr);
    json_emit(s + "}");
    return;
  }
  std::printf(a.names_card ? "%s (%s)\n" : "%s: %s\n", a.name.c_str(), a.note.c_str());
}

long long detect_run(RunContext &c, const std::vector<std::string> &) {
  kt_int state = 0;
  const int st = get_status(c.dev, &state);
  if (st != 0) return st;
  const bool in_slot = state & 1, in_sam = state & 2;
  std::vector<uint8_t> atr;
  Answer a;
  if (in_slot) {
    const int code = chk_card(c.dev);
    // A negative answer is the link's: the reader stopped answering.
    if (code < 0) return code;
    if (code != 0) {
      a = memory_card(code);
    } else if (reset_answer(c.dev, false, atr)) {
      a = {kCpuCode, "cpu", "a microprocessor card, answer to reset " + calls::to_hex(atr.data(), atr.size()),
           calls::to_hex(atr.data(), atr.size(), ""), true};
    } else {
      a = {0, "unknown",
           "a card is in the slot, but of a type detection does not recognise (no type test recognises " +
               unrecognised_chips() + ")",
           "", false};
    }
  } else if (in_sam && reset_answer(c.dev, true, atr)) {
    a = {kSamCode, "sam",
         "no card in the slot; a SAM in its socket, answer to reset " + calls::to_hex(atr.data(), atr.size()),
         calls::to_hex(atr.data(), atr.size(), ""), false};
  } else {
    a = {0, "none", "no card in the slot", "", false};
  }
  print(c, a);
  // Nothing to go on with: a script's `ktic detect && ...` stops here.
  c.exit_status = a.name == "unknown" || a.name == "none" ? kNoCardExit : 0;
  return 0;
}

}  // namespace

std::vector<Command> detect_commands() {
  return {
      {"detect", "chk_card", "", 0, 0, "detect", false, true, detect_run},
  };
}

}  // namespace ktic::tool
