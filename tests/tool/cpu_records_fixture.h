// The worked example of docs/call-text.md ("personalising CPU cards") as a
// test runs it: its files taken from the document as written (each fenced
// block after a "<!-- file: NAME -->" line), readers whose CPU cards have
// the file system of its profile, feeders that keep every card they eject,
// and the holder file and issue record read out of each kept card's dump.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace tooltest {

using Bytes = std::vector<uint8_t>;

// The fenced block after the line "<!-- KIND: NAME -->" of the document.
inline std::string doc_block(const std::string &doc, const std::string &marker) {
  const size_t at = doc.find("<!-- " + marker + " -->");
  if (at == std::string::npos) return "";
  const size_t open = doc.find("```\n", at);
  const size_t close = doc.find("\n```", open + 4);
  if (open == std::string::npos || close == std::string::npos) return "";
  return doc.substr(open + 4, close - open - 4 + 1);
}

// The bytes a dump shows for a file ("3F00/1001/0015"), or for its record
// n (from 1); empty when the dump lacks them.
inline Bytes dump_bytes(const std::string &dump, const std::string &path, int record = 0) {
  Bytes b;
  const size_t head = dump.find("\n" + path + "  EF ");
  if (head == std::string::npos) return b;
  size_t at = dump.find('\n', head + 1) + 1;
  bool in_record = record == 0;
  while (at < dump.size() && dump.compare(at, 2, "  ") == 0) {
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end - at);
    at = end + 1;
    const std::string label = line.substr(2, 6);
    if (record) {
      if (label[0] == '#') in_record = std::stoi(label.substr(1)) == record;
      if (!in_record) continue;
    }
    for (size_t i = 8; i + 2 <= line.size() && i < 8 + 48; i += 3) {
      if (line[i] == ' ') break;
      b.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
  }
  return b;
}

class CpuRecordsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = slurp(std::string(KTIC_SOURCE_DIR) + "/docs/call-text.md");
    for (const char *name : {"keys.txt", "holders.csv", "cpu-card.dst", "card.profile"}) {
      const std::string text = doc_block(doc_, std::string("file: ") + name);
      ASSERT_FALSE(text.empty()) << name << " is not in docs/call-text.md";
      std::ofstream(dir_.file(name)) << text;
    }
    ::chmod(dir_.file("keys.txt").c_str(), 0600);
  }
  void TearDown() override { sims_.clear(); }

  // More holders than the document shows, in its form.
  void holders(int n) {
    std::ofstream csv(dir_.file("holders.csv"));
    csv << "number,name,expiry,pin\n";
    for (int i = 1; i <= n; ++i) csv << 6222020000000000LL + i << ",holder" << i << ",2030-01-31," << 100000 + i << "\n";
  }

  // Readers with the profile's cards and feeders that keep what they eject;
  // paced ones answer at the line speed of a real reader.
  void readers(int n, long speed = 0, const std::string &profile = "card.profile") {
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(sims_.size());
      ktic::sim::Options o;
      o.link = dir_.file("reader" + k);
      o.card = "cpu";
      o.profile = dir_.file(profile);
      o.feeder_ms = 2;
      o.pace = speed != 0;
      o.speed = speed;
      std::filesystem::create_directory(dir_.file("kept" + k));
      o.keep_ejected = dir_.file("kept" + k);
      if (!sam_profile_.empty()) o.sam_profile = dir_.file(sam_profile_);
      sims_.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
      std::string err;
      ASSERT_TRUE(sims_.back()->start(&err)) << err;
    }
    speed_ = speed;
  }

  std::vector<std::string> argv(const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> a;
    if (speed_) a.insert(a.end(), {"--speed", std::to_string(speed_)});
    for (size_t i = 0; i < sims_.size(); ++i) a.insert(a.end(), {"--device", dir_.file("reader" + std::to_string(i))});
    a.insert(a.end(), {"issue", dir_.file("cpu-card.dst"), "--records", dir_.file("holders.csv"), "--keys",
                       dir_.file("keys.txt"), "--feeder", "--settle", "0", "--wait", "5"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  ToolRun issue(const std::vector<std::string> &extra = {}, const std::vector<std::string> &before = {}) {
    std::vector<std::string> a = before;
    const std::vector<std::string> rest = argv(extra);
    a.insert(a.end(), rest.begin(), rest.end());
    return run_tool(dir_.path(), "", a);
  }

  // Every kept card's dump, by file name.
  std::map<std::string, std::string> kept() const {
    std::map<std::string, std::string> cards;
    for (size_t i = 0; i < sims_.size(); ++i)
      for (const auto &f : std::filesystem::directory_iterator(dir_.file("kept" + std::to_string(i))))
        cards[f.path().string()] = slurp(f.path().string());
    return cards;
  }

  // The holder's number a card's holder file starts with, as the record
  // key; "" on a blank card.
  static std::string number_on(const std::string &dump) {
    const Bytes b = dump_bytes(dump, "3F00/1001/0015");
    if (b.size() < 8 || b[0] == 0) return "";
    std::string s;
    for (size_t i = 0; i < 8; ++i) s += char('0' + (b[i] >> 4)), s += char('0' + (b[i] & 15));
    return s;
  }

  std::string doc_;
  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims_;
  long speed_ = 0;
  std::string sam_profile_;  // the readers' SAM: a card of this profile in the folder
};

}  // namespace tooltest
