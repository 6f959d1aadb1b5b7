// Virtual readers in this process issuing records through a journal: the
// fixture the station tests share, whatever store holds the journal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "calls/replay.h"
#include "issuing/journal_plan.h"
#include "issuing/journal_sqlite.h"
#include "issuing/station.h"
#include "ktic.h"
#include "server.h"
#include "support/temp_dir.h"
#include "cards/security_model.h"

namespace stations_test {

using namespace ktic::issuing;
using Bytes = std::vector<uint8_t>;

// The reader whose thread is running (for hooks that act on one reader).
inline thread_local int current_reader = -1;
// Set while a record's writes are planned (when it is claimed, which may be
// a card ahead of the one being written), so that a test's field hook acts
// on the card the record is written to.
inline thread_local bool planning = false;

// The key at 0x10 (8 bytes) and the running number at 0x20 (4 bytes).
inline const char *const kTemplate =
    "swr_24c02(icdev,0x10,0,*);\n{${key}};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{${serial}};\n";

inline Bytes key_bytes(const std::string &key) {
  Bytes b(key.begin(), key.end());
  b.resize(8, ' ');
  return b;
}
inline Bytes serial_bytes(long long s) { return {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)}; }

class Stations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.file("card.dst")) << kTemplate;
    for (int i = 0; i < 5; ++i) id_.keys.push_back("rec" + std::to_string(i));
    id_.template_sha256 = std::string(64, 'a');
    id_.records_sha256 = std::string(64, 'b');
    settings_.template_path = dir_.file("card.dst");
    settings_.files.folder = dir_.path();
    settings_.loop.poll = std::chrono::milliseconds(10);
    settings_.loop.confirm = std::chrono::milliseconds(10);
    settings_.loop.settle = std::chrono::milliseconds(0);
    settings_.loop.card_wait = std::chrono::milliseconds(3000);
    settings_.loop.feeder = true;
  }
  void TearDown() override {
    for (int fd : fds_) ic_exit(fd);
    sims_.clear();
  }

  // A reader with a feeder that keeps every card it ejects; its handle.
  int add_reader(bool card_in_slot = true, const std::string &kind = "at24c02") {
    const std::string n = std::to_string(sims_.size());
    ktic::sim::Options o;
    o.link = dir_.file("reader" + n);
    o.card = card_in_slot ? kind : "";
    o.feeder_ms = 5;
    std::filesystem::create_directory(dir_.file("kept" + n));
    o.keep_ejected = dir_.file("kept" + n);
    auto sim = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    EXPECT_TRUE(sim->start(&err)) << err;
    sims_.push_back(std::move(sim));
    std::ofstream(dir_.file("cfg" + n)) << "P=" << o.link << "\n";
    const int fd = ic_init(dir_.file("cfg" + n).c_str(), 9600);
    EXPECT_GT(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  std::string device(size_t i) const { return dir_.file("reader" + std::to_string(i)); }

  // What the template writes for a record: its key and the running number.
  CardMaker maker() {
    return [this](size_t record, long long serial, RecordCard &card, std::string &why) {
      const std::string key = id_.keys.at(record);
      card.field = [this, key, serial](std::string_view spec, Bytes &out, std::string &) {
        if (on_field_ && !planning) on_field_(key);
        out = spec == "key" ? key_bytes(key) : serial_bytes(serial);
        return true;
      };
      ktic::calls::ReplayHooks hooks;
      hooks.field = card.field;
      size_t unplanned = 0;
      planning = true;
      const auto r = ktic::calls::plan_text(template_, ktic::calls::read_file, settings_.files, hooks, card.plan,
                                            unplanned);
      planning = false;
      card.plan_sha256 = key + "-" + std::to_string(serial);
      why = r.why;
      return r.code == 0;
    };
  }

  // A fresh start: no readers, no journal, no kept cards; then one reader
  // with a card in its slot, whose handle it gives.
  int start_over() {
    TearDown();
    fds_.clear();
    std::filesystem::remove(dir_.file("records.journal"));
    std::filesystem::remove_all(dir_.file("kept0"));
    return add_reader();
  }
  // rec0 claimed on reader 0 with running number 7, as a run stopped in the
  // middle of its card leaves it.
  void claim_as_stopped(Journal &j, Attempt &a) {
    RecordCard card;
    std::string why;
    ASSERT_TRUE(maker()(0, 7, card, why)) << why;
    a.key = "rec0";
    a.device = device(0);
    a.serial = 7;
    a.plan = plan_to_blob(card.plan);
    JournalError e;
    ASSERT_TRUE(j.claim(a, e)) << e.why;
  }

  std::unique_ptr<Journal> journal(SqliteJournalOptions o = {}) {
    std::string why;
    auto j = open_journal_for_issue(dir_.file("records.journal"), id_, o, why);
    EXPECT_TRUE(j) << why;
    return j;
  }

  // Runs every reader on its own thread until the records run out.
  std::vector<ReaderOutcome> run(Journal &j) {
    IssueRun run(j, maker(), settings_);
    std::string why;
    EXPECT_TRUE(run.prepare(why)) << why;
    std::vector<ReaderOutcome> out(fds_.size());
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Recorder>> events;
    for (size_t i = 0; i < fds_.size(); ++i) {
      events.push_back(std::make_unique<Recorder>());
      events.back()->fixture = this;
    }
    for (size_t i = 0; i < fds_.size(); ++i)
      threads.emplace_back([&, i] {
      current_reader = int(i);
      out[i] = run.run_reader(device(i), fds_[i], stop_, *events[i]);
    });
    for (auto &t : threads) t.join();
    journal_failed_ = run.journal_failed();
    for (auto &e : events) {
      resolved_.insert(resolved_.end(), e->resolved.begin(), e->resolved.end());
      alone_.insert(alone_.end(), e->alone.begin(), e->alone.end());
    }
    return out;
  }

  std::vector<Attempt> rows(Journal &j) {
    std::vector<Attempt> r;
    JournalError e;
    EXPECT_TRUE(j.attempts(r, e)) << e.why;
    return r;
  }

  // The images of the cards reader i ejected, oldest first.
  std::vector<Bytes> kept(size_t i) {
    std::vector<std::string> names;
    for (const auto &f : std::filesystem::directory_iterator(dir_.file("kept" + std::to_string(i))))
      names.push_back(f.path().string());
    std::sort(names.begin(), names.end());
    std::vector<Bytes> cards;
    for (const std::string &n : names) {
      std::ifstream in(n, std::ios::binary);
      cards.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return cards;
  }
  static Bytes at(const Bytes &image, size_t addr, size_t n) {
    return image.size() >= addr + n ? Bytes(image.begin() + long(addr), image.begin() + long(addr + n)) : Bytes{};
  }

  // Reader i's serial number (16 characters), as its memory holds it.
  void set_serial(size_t i, const std::string &text) {
    sims_.at(i)->with_reader([&](ktic::sim::Reader &r) {
      ktic::sim::ReaderState st = r.save();
      std::copy(text.begin(), text.end(), st.memory.begin() + ktic::reader_map::kSerial);
      std::string err;
      EXPECT_TRUE(r.load(st, &err)) << err;
    });
  }
  // The serial number as the journal keeps it (hex).
  static std::string snr_hex(const std::string &text) {
    return ktic::base::to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }

  struct Recorder : StationEvents {
    Stations *fixture = nullptr;
    std::vector<std::string> resolved, alone;
    void resolved_attempt(const Attempt &a, Outcome o, const std::string &) override {
      resolved.push_back(a.key + " " + outcome_name(o));
    }
    void left_alone(const Attempt &a, const std::string &why) override { alone.push_back(a.key + ": " + why); }
    void issued(const std::string &, long long, long long count, double) override {
      if (fixture && fixture->on_issued_) fixture->on_issued_(count);
    }
  };

  testing_support::TempDir dir_;
  std::string template_ = kTemplate;
  JournalIdentity id_;
  RunSettings settings_;
  ktic::calls::IssueStop stop_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims_;
  std::vector<int> fds_;
  std::function<void(const std::string &)> on_field_;
  std::function<void(long long count)> on_issued_;  // on the reader's thread, after each card it issued
  std::vector<std::string> alone_;                   // attempts left for another reader, and why
  bool journal_failed_ = false;
  std::vector<std::string> resolved_;
};

}  // namespace stations_test
