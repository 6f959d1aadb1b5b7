// Cards kept after they leave the slot: each card the reader ejects (or that
// is taken out by hand, SIGUSR1) leaves its memory image as one numbered
// file in a directory, so that a test can check every card an issuing run
// produced.
//
//   card-000001-at24c02.bin    the first card ejected, an AT24C02
//   card-000002-sle4442.bin    the second one, ...
//
// A file holds the card's memory exactly as the state file's "memory" line
// has it (the bytes in the card's address order; security memory cards add
// their security memory after the main memory; the AT45D041 its pages; a
// card without memory, the cpu card, an empty file). A card with a file
// system leaves a readable dump of its files instead, named .txt
// (card-000003-cpu.txt). Numbers go on after
// the highest one the directory already holds: a restarted reader never
// overwrites a card kept before. Each file is written whole under a
// temporary name and then linked to its own, so it is never seen half
// written and never replaces a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card.h"

namespace ktic::sim {

class KeptCards {
 public:
  KeptCards() = default;
  ~KeptCards();
  KeptCards(const KeptCards &) = delete;
  KeptCards &operator=(const KeptCards &) = delete;

  // Takes the directory: false and *error when it is not one (a symbolic
  // link is refused too) or cannot be read.
  bool open(const std::string &dir, std::string *error);
  bool is_open() const { return fd_ >= 0; }
  // Writes one card's image; the file's name, or "" and *error.
  std::string keep(const std::string &kind, const Blobs &card, std::string *error);
  // Removes a file keep() wrote (the eject it was for was undone).
  void forget(const std::string &name);

  // The bytes of a card's image.
  static std::vector<uint8_t> image(const Blobs &card);

 private:
  std::string dir_;
  int fd_ = -1;               // the directory, held open: renaming it away changes nothing
  unsigned long long next_ = 1;
};

}  // namespace ktic::sim
