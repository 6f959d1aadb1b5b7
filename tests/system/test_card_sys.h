// A card for the slot: the reader's card services only need something there.
#pragma once

#include "card.h"

namespace systest {

class SysProbeCard : public ktic::sim::CardModel {
 public:
  std::string kind() const override { return "probe"; }
  ktic::sim::Reply handle(const ktic::Request &) override { return {0x8C, {}, false}; }
  ktic::sim::Blobs save() const override { return {}; }
  bool load(const ktic::sim::Blobs &) override { return true; }
};

}  // namespace systest
