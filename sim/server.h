// The virtual reader on a pseudo-terminal: the public face of ktic_sim_core.
//
// A program (ktic-sim) calls open() and run(); a test calls start(), talks to
// slave_path() like the host would, and stop()s it (the destructor stops it
// too). The control functions may be called from any thread while it serves.
//
//   VirtualReader sim(Options{});
//   std::string err;
//   if (!sim.start(&err)) ...;
//   open(sim.slave_path().c_str(), ...);   // the host's side
//   sim.add_faults("silence");
//   sim.stop();
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "terminal_aux.h"
#include "faults.h"
#include "kept_cards.h"
#include "pty.h"
#include "reader.h"
#include "link/frame.h"

namespace ktic::sim {

struct Options {
  // Card put in the slot at start; "" keeps what the state file had in the
  // slot (nothing, for a fresh reader). SIGUSR1 puts this kind back in when
  // no card has been taken out yet.
  std::string card;
  std::string state_file;  // "" keeps nothing
  std::string link;        // a symbolic link to the slave made here; "" none
  long speed = 0;          // the reader's line speed; 0 keeps the configured one
  std::string serial;      // the reader's serial number (Reader::set_serial); "" keeps the stored one
  std::optional<AuxStrings> aux;  // terminal auxiliary wrapping to strip
  std::string faults;             // faults.h
  std::string version = kDefaultVersion;
  // A frame whose bytes stop for this long is dropped, and the terminal
  // filter goes back to the screen.
  int gap_ms = 500;
  // Bytes go out at the line speed (11 bits a byte: start, 8 data, 2 stop),
  // and an answer starts no earlier than a request of its length could have
  // arrived, as on a real line; off: at once.
  bool pace = false;
  // A card feeder: every card that is ejected is replaced by a blank card of
  // the same kind after this many milliseconds, as an issuing machine's
  // hopper does. Negative: no feeder.
  int feeder_ms = -1;
  // A directory where each card that is ejected leaves its memory image as
  // a numbered file (kept_cards.h); "" keeps none. It must be a directory,
  // not a symbolic link.
  std::string keep_ejected;
  // The cpu card has a file system described by this profile file
  // (cards/fs_profile.h) instead of answering from a script; "" none.
  std::string profile;
  // A SAM with a file system made from this profile in the SAM socket
  // (cards/fs_card.h); "" leaves the socket as it is.
  std::string sam_profile;
  // Trace lines (frames in and out, faults, dropped bytes); empty: none.
  std::function<void(const std::string &)> log;
};

struct Counters {
  unsigned long answered = 0;        // requests answered (spoiled or not)
  unsigned long faults = 0;          // answers spoiled by a fault
  unsigned long dropped_bytes = 0;   // bytes outside frames, or at a wrong line speed
  unsigned long dropped_frames = 0;  // bad length, bad BCC, or cut off by the gap
  unsigned long save_failures = 0;
};

class VirtualReader {
 public:
  static constexpr char kWakeStop = 'q';
  static constexpr char kWakeToggle = 'c';

  explicit VirtualReader(Options opts);
  ~VirtualReader();
  VirtualReader(const VirtualReader &) = delete;
  VirtualReader &operator=(const VirtualReader &) = delete;

  // Loads the state, opens the pty, makes the link. False and *error when
  // anything fails (a state file that exists but cannot be read included:
  // it is never overwritten).
  bool open(std::string *error);
  // Serves on the calling thread until stop() or kWakeStop.
  void run();
  // open() if not yet done, then run() on a thread of its own.
  bool start(std::string *error);
  // Ends run() and joins its thread. Idempotent.
  void stop();
  // Write end of the wake pipe: a signal handler writes kWakeStop or
  // kWakeToggle to it (write() is async-signal-safe).
  int wake_fd() const { return wake_[1]; }

  const std::string &slave_path() const { return pty_.slave_path(); }

  // ---- control (thread-safe) ----
  bool add_faults(const std::string &spec, std::string *error = nullptr);
  void clear_faults();
  bool insert_card(const std::string &kind);
  // A new blank card of this kind into the empty slot (a fresh one from the
  // hopper, never one taken out before); false when the slot holds a card
  // or the kind is unknown.
  bool insert_blank(const std::string &kind);
  void insert_card(std::unique_ptr<CardModel> card);
  bool remove_card();
  void toggle_card();
  // The reader loses power and comes back: locked if the password is in
  // effect, the line runs at the configured speed.
  void power_cycle();
  std::array<uint8_t, reader_map::kSize> memory() const;
  std::string card_kind() const;
  long line_speed() const;
  unsigned beeps() const;
  Counters counters() const;
  // The reader's answer to one request frame, whatever port it came from:
  // faults applied, the reader model's reply, the state kept. Returns what
  // goes back, piece by piece; the caller sends it and then calls
  // answer_sent() (also when the answer is given up or empty), which puts a
  // changed line speed in force.
  std::vector<Segment> respond(const Request &req);
  void answer_sent();
  // Runs fn(Reader&) with the reader locked.
  template <class Fn>
  auto with_reader(Fn &&fn) {
    std::lock_guard<std::mutex> lock(mu_);
    return fn(reader_);
  }

 private:
  void on_bytes(const uint8_t *p, size_t n);
  void feed(uint8_t b);
  void answer(const Request &req);
  void drop_partial();
  bool keep();  // saves the state; on failure undoes the change (mu_ held)
  void drain_wake();
  bool pause_ms(int ms);  // false when asked to stop meanwhile
  bool send(const std::vector<uint8_t> &bytes);
  bool send_paced(const std::vector<uint8_t> &bytes, std::chrono::nanoseconds per_byte);
  std::chrono::nanoseconds byte_time() const;  // one byte on the line at its speed
  void feed_card();  // the feeder puts its blank card in, when one is due
  // Keeps the image of a card that was just ejected; on failure puts the
  // card back in the slot and turns the answer into a refusal (mu_ held).
  void keep_ejected(const std::string &kind, const Blobs &card, Reply &reply);
  // Keeps the image of the card in the slot, about to be taken out by hand
  // (mu_ held).
  void keep_pulled();
  bool claim_state_file(std::string *error);
  bool link_held_by_another(std::string *why) const;
  void trace(const std::string &line) const;

  Options opts_;
  Pty pty_;
  int wake_[2] = {-1, -1};
  bool opened_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;  // guards everything below
  Reader reader_;
  ReaderState saved_;
  FaultPlan faults_;
  Counters counters_;

  // Used by the serving thread only.
  RequestParser parser_;
  std::optional<AuxFilter> aux_;
  std::chrono::steady_clock::time_point last_byte_{};
  std::chrono::steady_clock::time_point frame_start_{};  // first byte of the request being read

  // The feeder: the kind of card it puts in, and when (guarded by mu_).
  std::string feed_kind_;
  std::optional<std::chrono::steady_clock::time_point> feed_at_;

  KeptCards kept_;  // --keep-ejected (guarded by mu_)

  int state_lock_fd_ = -1;  // held while this reader owns its state file
};

// "AA B0 00 ..." for traces.
std::string hex_bytes(const uint8_t *p, size_t n);

}  // namespace ktic::sim
