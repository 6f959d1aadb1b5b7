// One campaign's world: paced virtual readers with feeders that keep every
// card that leaves them, a batch of records, and stations (each a `ktic
// issue` process of its own on some of the readers) on an SQLite journal or
// on a PostgreSQL batch. Faults are thrown at it from outside, as an
// operator, a cleanup script or a failing machine would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "issuing/pg_server.h"
#include "server.h"
#include "support/temp_dir.h"

namespace campaign {

using Clock = std::chrono::steady_clock;

struct Station {
  std::string name;                 // "" on an SQLite journal
  std::vector<size_t> readers;      // indexes into the world's readers
  pid_t pid = 0;                    // 0: not running
  Clock::time_point restart_at{};   // when to start it again
  long long file_limit = 0;         // RLIMIT_FSIZE of its next start (0: none): a full disk
  int runs = 0;
  int last_exit = -1;
  Clock::time_point started{};
};

class World {
 public:
  // shared: a PostgreSQL batch (stations of readers_each readers), else one
  // station on an SQLite journal.
  World(bool shared, int stations, int readers_each, int records);
  ~World();

  // Whether it could be set up; why not.
  bool ready() const { return why_.empty(); }
  const std::string &why() const { return why_; }

  bool shared() const { return shared_; }
  std::vector<Station> &stations() { return stations_; }
  ktic::sim::VirtualReader &reader(size_t i) { return *readers_[i]; }
  size_t readers() const { return readers_.size(); }
  testing_support::PgServer *db() { return pg_.get(); }
  std::string journal_file() const { return dir_.file("records.journal"); }
  const std::string &folder() const { return dir_.path(); }
  void keep_folder() {
    dir_.keep();
    if (pg_) pg_->keep();
  }

  // Starts station s (at once), as its settings say; extra words for this
  // start only (a clone under its name on other readers, say).
  pid_t start(Station &s, const std::vector<std::string> &extra = {}, const std::vector<size_t> *on = nullptr);
  // Reaps stations that ended (their exit kept); true when s is running.
  bool running(Station &s);
  // Records the journal has still to issue (pending or failed); -1 when it
  // cannot be read now.
  long long left_to_issue();
  // The server process of a running station's database session (0: none).
  pid_t backend_of(const Station &s);

  // After the faults: every station run to its end (bounded rounds) with
  // no fault left anywhere. False when the batch could not be finished.
  bool finish(std::string &why);
  // The journal's account against the kept cards.
  std::vector<std::string> judge(std::map<std::string, size_t> &figures);

 private:
  std::vector<std::string> argv(const Station &s, const std::vector<size_t> &on) const;

  bool shared_;
  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::PgServer> pg_;
  std::string db_, why_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> readers_;
  std::vector<Station> stations_;
  int records_;
};

}  // namespace campaign
