// The fault soak: seeded random library calls against the virtual reader
// while it spoils answers at random. Every call must end within its bound
// with 0 or a code of the table, must not write outside the caller's
// buffers, and no call may report success for data that is not what the
// reader holds. The reader's own memory is soaked throughout; the card slot
// holds every card model of the virtual reader in turn (a new one every
// card_calls calls, in a seeded order that shows each model once before any
// comes back), and the SAM socket holds a SAM. When a card leaves the slot,
// when it comes back, and at the end, what the virtual reader holds must
// equal exactly what the writes and erases made of it (one that failed may
// have taken effect piece by piece: each of its pieces is then either all
// old or all new, never anything else). Microprocessor cards and the SAM
// have no memory to follow: their resets must give the card's ATR and an
// exchange that ends with the card's status word must carry the card's
// whole answer.
#pragma once

#include <cstdint>
#include <string>

namespace soak {

struct Options {
  unsigned long calls = 2000;
  unsigned long card_calls = 300;  // calls between changes of the card in the slot
  uint32_t seed = 1;
  double fault_rate = 0.05;  // chance that a given answer is spoiled
  bool verbose = false;
  // Every few seconds, how far the run is, on standard error (one line
  // written over: for a terminal).
  bool progress = false;
};

// ok + failed counts every library call: one per operation, plus the
// read-back after each counter set and the calls that open a card after
// each change of card.
struct Result {
  unsigned long calls = 0;        // random operations
  unsigned long ok = 0, failed = 0;  // library calls by their result
  unsigned long readbacks = 0;    // val_read after a counter operation's val_set
  unsigned long openings = 0;     // calls that open a card (code presentations) after a change
  unsigned long card_changes = 0;
  unsigned long faults = 0;       // answers the reader spoiled
  unsigned long models = 0;       // card models that were in the slot
  double seconds = 0;
  std::string problem;            // empty when every check held
};

Result run(const Options &o);

}  // namespace soak
