// The issuing guide (docs/issuing.md) as a new user follows it: its
// template and record file taken from the page as they stand, and every
// `ktic` command on it run with only the machine's names swapped for the
// test's (serial ports for virtual readers, the database server for one the
// test starts). The outputs the page shows are checked up to their numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "issuing/pg_server.h"
#include "server.h"
#include "support/temp_dir.h"
#include "tool/tool_runner.h"

namespace {

using testing_support::PgServer;

const char *const kDatabase = "postgresql://bureau@db.example/cards";

// A command of the page, the lines it shows after it, and the station
// whose prompt it has ("" for a plain "$").
struct Step {
  std::string station, command;
  std::vector<std::string> shown;
};

// The page's fenced blocks, in order.
std::vector<std::vector<std::string>> blocks(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    const size_t text = line.find_first_not_of(' ');
    const std::string body = text == std::string::npos ? "" : line.substr(text);
    if (body.rfind("```", 0) == 0) {
      if (!inside) out.emplace_back();
      inside = !inside;
    } else if (inside) {
      out.back().push_back(body);
    }
  }
  return out;
}

// The ktic commands of a block, joined across "\" line ends.
std::vector<Step> steps(const std::vector<std::string> &block) {
  static const std::regex prompt(R"(^(\w*)\$\s+(ktic\s.*)$)");
  std::vector<Step> out;
  for (size_t i = 0; i < block.size(); ++i) {
    std::smatch m;
    if (std::regex_match(block[i], m, prompt)) {
      Step s{m[1], m[2], {}};
      while (!s.command.empty() && s.command.back() == '\\' && i + 1 < block.size())
        s.command = s.command.substr(0, s.command.size() - 1) + " " + block[++i];
      out.push_back(s);
    } else if (!out.empty() && block[i].find('$') == std::string::npos) {
      out.back().shown.push_back(block[i]);
    }
  }
  return out;
}

std::vector<std::string> words(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// A shown line with every number as "N": counts differ with the batch.
std::string shape(const std::string &s) { return std::regex_replace(s, std::regex("[0-9]+"), "N"); }

class IssuingGuide : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = blocks(std::string(KTIC_SOURCE_DIR) + "/docs/issuing.md");
    ASSERT_GE(page_.size(), 3u) << "the guide's template, record file and first command";
  }

  // Virtual readers with feeders, named like the page's serial ports:
  // station's /dev/ttySn is the test's reader of that name.
  std::string reader(const std::string &station, const std::string &port) {
    const std::string name = (station.empty() ? "one" : station) + "-" + port.substr(port.rfind('/') + 1);
    if (!sims_.count(name)) {
      ktic::sim::Options o;
      o.link = dir_.file(name);
      o.card = "at24c02";
      o.feeder_ms = 2;
      auto sim = std::make_unique<ktic::sim::VirtualReader>(o);
      std::string err;
      EXPECT_TRUE(sim->start(&err)) << err;
      sims_[name] = std::move(sim);
    }
    return dir_.file(name);
  }

  // Runs a step of the page with the test's names, and checks what the page
  // shows after it.
  void run(const Step &s, const std::string &database) {
    std::vector<std::string> argv;
    const auto w = words(s.command);
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == kDatabase) argv.push_back(database);
      else if (w[i].rfind("/dev/tty", 0) == 0) argv.push_back(reader(s.station, w[i]));
      else if (w[i] == "...") {
        // "the same readers as above": this station's four ports.
        for (int p = 0; p < 4; ++p) argv.insert(argv.end(), {"--device", reader(s.station, "/dev/ttyS" + std::to_string(p))});
      } else argv.push_back(w[i]);
    }
    // Stations stop once nothing is pending; the test's readers answer at once.
    if (s.command.find(" issue ") != std::string::npos)
      argv.insert(argv.end(), {"--settle", "0", "--wait", "5"});
    const auto r = tooltest::run_tool(dir_.path(), "", argv, {}, "", dir_.path());
    ASSERT_EQ(r.exit, 0) << s.command << "\n" << r.err;
    for (const std::string &line : s.shown) {
      if (line.find("...") != std::string::npos) continue;
      // A per-reader line names the page's port: the page's own machine.
      if (line.find("/dev/") != std::string::npos) continue;
      // "N records: ..." shows a batch part-way; the counts after the
      // colon are the page's moment, not the test's.
      std::string want = shape(line.substr(line.find_first_not_of(' ')));
      want = want.substr(0, want.find(':'));
      EXPECT_NE(shape(r.out).find(want), std::string::npos) << s.command << "\nwants: " << line << "\ngot:\n" << r.out;
    }
  }

  // The template and the record file, as the page's first two blocks.
  void write_page_files() {
    for (const auto &[name, block] : {std::pair{"card.dst", 0}, std::pair{"cards.csv", 1}}) {
      std::ofstream f(dir_.file(name));
      for (const auto &l : page_[size_t(block)]) f << l << "\n";
    }
  }

  testing_support::TempDir dir_;
  std::vector<std::vector<std::string>> page_;
  std::map<std::string, std::unique_ptr<ktic::sim::VirtualReader>> sims_;
};

// One station: the template and the record file as the page shows them,
// issued on two readers, and the journal summary.
TEST_F(IssuingGuide, OneStationAsWritten) {
  write_page_files();
  const auto issue = steps(page_[2]);
  ASSERT_EQ(issue.size(), 1u);
  run(issue[0], "");
  const auto r = tooltest::run_tool(dir_.path(), "", {"journal", "cards.journal"}, {}, "", dir_.path());
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("2 issued"), std::string::npos) << r.out;
}

// Three stations on one database: every ktic command of the page's second
// half, in order, against a PostgreSQL the test starts (the page's database
// name swapped for it). The stations run one after another here; their
// sharing of one batch at once is tested with the stations' own tests.
TEST_F(IssuingGuide, ThreeStationsAsWritten) {
  PgServer server;
  if (!server.available()) GTEST_SKIP() << server.why();
  ASSERT_TRUE(server.sql("CREATE DATABASE cards"));
  const std::string database = server.uri("cards");
  write_page_files();
  size_t commands = 0;
  for (size_t b = 3; b < page_.size(); ++b)
    for (const Step &s : steps(page_[b])) {
      if (s.command.find(kDatabase) == std::string::npos) continue;
      SCOPED_TRACE(s.command);
      run(s, database);
      ++commands;
    }
  // init, import, three stations, status and journal
  EXPECT_GE(commands, 7u);
  const auto r = tooltest::run_tool(dir_.path(), "", {"db", "status", database});
  EXPECT_NE(r.out.find("2 records: 2 issued"), std::string::npos) << r.out;
}

}  // namespace
