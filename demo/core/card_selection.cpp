#include "card_selection.h"

namespace demo {

namespace {

struct CodeRow {
  int code;
  Family family;
  int index;
};

// Detection codes (chk_card's, and 70/71 for a CPU card or SAM that answers
// its reset) and the list entry each selects. The SLE4432 (20) and SLE4418
// (30) are told apart by this build's detection and have entries of their
// own, so they select them.
constexpr CodeRow kCodes[] = {
    {1, Family::Atmel, 0},    {2, Family::Atmel, 1},    {3, Family::Atmel, 2},    {4, Family::Atmel, 3},
    {5, Family::Atmel, 4},    {7, Family::Atmel, 5},    {10, Family::Atmel, 8},   {51, Family::Atmel, 9},
    {52, Family::Atmel, 10},  {53, Family::Atmel, 11},  {60, Family::Atmel, 7},   {61, Family::Atmel, 6},
    {40, Family::Siemens, 0}, {41, Family::Siemens, 1}, {30, Family::Siemens, 2}, {31, Family::Siemens, 3},
    {20, Family::Siemens, 4}, {21, Family::Siemens, 5}, {kCpuCardCode, Family::Cpu, 0},
    {kSamCardCode, Family::Cpu, 1},
};

}  // namespace

std::optional<CardSelection> selection_for_code(int code) {
  for (const CodeRow &r : kCodes)
    if (r.code == code) return CardSelection{r.family, r.index};
  return std::nullopt;
}

const char *card_name(CardSelection s) {
  switch (s.family) {
    case Family::Atmel: return kAtmelCards[s.index];
    case Family::Siemens: return kSiemensCards[s.index];
    case Family::Cpu: return kCpuCards[s.index];
  }
  return "";
}

}  // namespace demo
