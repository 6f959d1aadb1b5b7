// The card-type selection of the main form: three lists, one per family,
// and what a code of the card-type detection selects in them.
#pragma once

#include <optional>

namespace demo {

enum class Family { Atmel = 0, Siemens = 1, Cpu = 2 };

constexpr const char *kAtmelCards[] = {"AT24C01A", "AT24C02", "AT24C04",   "AT24C08",    "AT24C16",    "AT24C64",
                                       "AT93C46",  "AT93C46A", "AT45D041", "AT88SC102", "AT88SC1604", "AT88SC1604B"};
constexpr const char *kSiemensCards[] = {"SLE4404", "SLE4406", "SLE4418", "SLE4428", "SLE4432", "SLE4442"};
constexpr const char *kCpuCards[] = {"CPU CARD", "SAM CARD"};

struct CardSelection {
  Family family = Family::Atmel;
  int index = 0;
  bool operator==(const CardSelection &o) const { return family == o.family && index == o.index; }
};

// What the automatic card test reports for a CPU card that answers its
// reset, and for a SAM that does.
constexpr int kCpuCardCode = 70;
constexpr int kSamCardCode = 71;

// The entry a detection code selects; none for a code the lists lack.
std::optional<CardSelection> selection_for_code(int code);

// The name shown in the lists.
const char *card_name(CardSelection s);

}  // namespace demo
