// A test of ktic issue --records against virtual readers with feeders that
// keep every card they eject, and the check that every kept card matches
// the journal's account of its record byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "issuing/journal.h"
#include "issuing/journal_plan.h"
#include "issuing/journal_sqlite.h"
#include "server.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace tooltest {

using namespace ktic::issuing;
using Bytes = std::vector<uint8_t>;

// The card number in BCD at 0x10, the name at 0x20, the running number at 0x30.
const char *const kTemplate =
    "swr_24c02(icdev,0x10,0,*);\n{${number:bcd:4}};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{${name:utf8:12:pad=0x20}};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{${@serial:bin:4}};\n";

class RecordsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.file("card.dst")) << kTemplate;
  }
  void TearDown() override { sims_.clear(); }

  // n records: numbers 10000001.., names "holder1"..
  void records(int n) {
    std::ofstream csv(dir_.file("records.csv"));
    csv << "number,name\n";
    for (int i = 1; i <= n; ++i) csv << 10000000 + i << ",holder" << i << "\n";
  }

  // Readers with feeders that keep what they eject; paced ones answer at
  // the line speed of a real reader.
  void readers(int n, bool paced = false) {
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(sims_.size());
      ktic::sim::Options o;
      o.link = dir_.file("reader" + k);
      o.card = "at24c02";
      o.feeder_ms = 2;
      o.serial = "READER" + k;  // told apart in the journal
      o.pace = paced;
      if (paced) o.speed = speed_;
      std::filesystem::create_directory(dir_.file("kept" + k));
      o.keep_ejected = dir_.file("kept" + k);
      sims_.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
      std::string err;
      ASSERT_TRUE(sims_.back()->start(&err)) << err;
    }
  }

  std::vector<std::string> argv(const std::vector<std::string> &extra, bool paced = false) {
    std::vector<std::string> a;
    if (paced) a.insert(a.end(), {"--speed", std::to_string(speed_)});
    for (size_t i = 0; i < sims_.size(); ++i) a.insert(a.end(), {"--device", dir_.file("reader" + std::to_string(i))});
    a.insert(a.end(), {"issue", dir_.file("card.dst"), "--records", dir_.file("records.csv"), "--feeder", "--settle",
                       "0", "--wait", "5"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  tooltest::ToolRun issue(const std::vector<std::string> &extra = {}, bool paced = false) {
    return tooltest::run_tool(dir_.path(), "", argv(extra, paced));
  }

  virtual ~RecordsTool() = default;
  // The journal the runs keep, opened to read.
  virtual std::unique_ptr<Journal> read_journal(std::string &why) {
    return open_journal_to_read(dir_.file("records.journal"), why);
  }
  // The journal's attempts; summary, when asked, points into them.
  std::vector<Attempt> journal_rows(Summary *summary = nullptr, JournalIdentity *id = nullptr) {
    std::string why;
    auto j = read_journal(why);
    EXPECT_TRUE(j) << why;
    std::vector<Attempt> rows;
    if (!j) return rows;
    JournalError e;
    EXPECT_TRUE(j->attempts(rows, e)) << e.why;
    if (id) *id = j->identity();
    if (summary) *summary = summarise(j->identity(), rows);
    return rows;
  }

  // Every card the readers ejected.
  std::vector<std::pair<std::string, Bytes>> kept() {
    std::vector<std::pair<std::string, Bytes>> cards;
    for (size_t i = 0; i < sims_.size(); ++i)
      for (const auto &f : std::filesystem::directory_iterator(dir_.file("kept" + std::to_string(i)))) {
        std::ifstream in(f.path(), std::ios::binary);
        cards.emplace_back(f.path().string(),
                           Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
      }
    return cards;
  }

  // Whether the card holds every byte the attempt's planned writes give.
  static bool holds(const Bytes &image, const Attempt &a) {
    std::vector<ktic::calls::WrittenArea> plan;
    if (!plan_from_blob(a.plan, plan) || plan.empty()) return false;
    for (const auto &w : plan) {
      const size_t at = size_t(w.args[0]);
      if (w.name != "swr_24c02" || image.size() < at + w.data.size() ||
          !std::equal(w.data.begin(), w.data.end(), image.begin() + long(at)))
        return false;
    }
    return true;
  }
  // The BCD card number at 0x10 as text, "" on a blank card.
  static std::string number_on(const Bytes &image) {
    if (image.size() < 0x14 || image[0x10] == 0xFF) return "";
    std::string s;
    for (int i = 0x10; i < 0x14; ++i) s += char('0' + (image[i] >> 4)), s += char('0' + (image[i] & 15));
    return s;
  }

  // The account of every record: issued ones on exactly one kept card that
  // matches their row byte for byte, no card holding a record the journal
  // does not call issued unless the journal names that card (spoiled, in
  // doubt), and the states adding up to the records.
  void check_exactly_once(size_t records) {
    Summary s;
    const std::vector<Attempt> rows = journal_rows(&s);
    ASSERT_EQ(s.records.size(), records);
    size_t total = 0;
    for (RecordState st : kRecordStates) total += s.count(st);
    EXPECT_EQ(total, records);
    std::map<std::string, const RecordView *> by_key;
    for (const RecordView &v : s.records) by_key[v.key] = &v;
    std::map<std::string, int> whole_cards;
    for (const auto &[name, image] : kept()) {
      const std::string number = number_on(image);
      if (number.empty()) continue;  // a blank card, set aside
      const auto it = by_key.find(number);
      ASSERT_NE(it, by_key.end()) << name << " holds " << number;
      const RecordView &v = *it->second;
      if (v.state == RecordState::kIssued && holds(image, *v.last)) {
        ++whole_cards[number];
        continue;
      }
      // A card with part of a record (or one the journal could not tell):
      // the journal must name an attempt of that record that is not issued.
      bool named = false;
      for (const Attempt &a : rows)
        named = named || (a.key == number && a.outcome != Outcome::kIssued);
      EXPECT_TRUE(named) << name << " holds part of " << number << " and the journal does not say so";
    }
    for (const RecordView &v : s.records) {
      if (v.state == RecordState::kIssued) {
        std::string tries;
        for (const Attempt &a : rows)
          if (a.key == v.key)
            tries += "\n  attempt " + std::to_string(a.id) + " card " + std::to_string(a.serial) + " on " + a.device +
                     ": " + outcome_name(a.outcome) + " " + a.note;
        EXPECT_EQ(whole_cards[v.key], 1) << v.key << " issued on " << whole_cards[v.key] << " cards" << tries;
      } else {
        EXPECT_EQ(whole_cards[v.key], 0) << v.key << " is " << state_name(v.state) << " but a card holds it";
      }
      if (v.state == RecordState::kDoubt) {
        EXPECT_FALSE(v.last->device.empty());  // its card is named
      }
    }
  }

  static constexpr long kSpeed = 115200;
  long speed_ = kSpeed;  // of paced readers
  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims_;
};

}  // namespace tooltest
