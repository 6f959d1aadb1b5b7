// A card type by the name its drop-down list shows ("AT24C02", "SLE4442").
#pragma once

#include <iterator>
#include <stdexcept>
#include <string>

#include "card_selection.h"

namespace demo {

inline CardSelection card_named(const std::string &name) {
  for (int i = 0; i < int(std::size(kAtmelCards)); ++i)
    if (name == kAtmelCards[i]) return {Family::Atmel, i};
  for (int i = 0; i < int(std::size(kSiemensCards)); ++i)
    if (name == kSiemensCards[i]) return {Family::Siemens, i};
  throw std::logic_error(name);
}

}  // namespace demo
