// What the issuing benchmarks share: paced virtual readers with feeders in a
// scratch folder (KTIC_BENCH_DIR, else /var/tmp: on a disk, so that the
// journals' syncs cost what they cost), the settings of a bureau's run on
// them, and the wall time of issue runs across all of them at once.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/issue_loop.h"
#include "issuing/records.h"
#include "issuing/station.h"
#include "issuing/template.h"
#include "ktic.h"
#include "server.h"

namespace bench {

// Three fields a card: a number in BCD, a name, the running number.
inline const char *const kRecordTemplate =
    "swr_24c02(icdev,0x10,0,*);\n{${number:bcd:4}};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{${name:utf8:12:pad=0x20}};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{${@serial:bin:4}};\n";

// A record line of the CSV files the benchmarks write: "number,name".
inline std::string record_line(int i) { return std::to_string(10000000 + i) + ",holder" + std::to_string(i) + "\n"; }

struct IssuingFarm {
  std::string dir;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims;
  std::vector<int> fds;
  std::vector<std::string> devices;
  long speed = 9600;
  long settle_ms = 0;  // the pause before a card's first statement
  std::string card = "at24c02";
  std::string profile;  // the CPU cards' file system (ktic-sim --profile), or none

  // The folder (named after the benchmark), its readers, and card.dst.
  bool start(const std::string &name, int readers, std::string &err) {
    const char *base = std::getenv("KTIC_BENCH_DIR");
    std::string t = std::string(base && *base ? base : "/var/tmp") + "/ktic-" + name + "-XXXXXX";
    if (!::mkdtemp(t.data())) return err = "mkdtemp", false;
    dir = t;
    for (int i = 0; i < readers; ++i) {
      ktic::sim::Options o;
      o.link = dir + "/reader" + std::to_string(i);
      o.card = card;
      o.profile = profile;
      o.feeder_ms = 0;
      o.pace = true;
      o.speed = speed;
      sims.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
      if (!sims.back()->start(&err)) return false;
      const std::string cfg = dir + "/cfg" + std::to_string(i);
      std::ofstream(cfg) << "P=" << o.link << "\n";
      const int fd = ic_init(cfg.c_str(), speed);
      if (fd < 0) return err = "the library cannot open the line", false;
      fds.push_back(fd);
      devices.push_back(o.link);
    }
    std::ofstream(dir + "/card.dst") << kRecordTemplate;
    return true;
  }
  ~IssuingFarm() {
    for (int fd : fds) ic_exit(fd);
    sims.clear();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  // Cards back to back with feeders, as an issuing machine runs them.
  ktic::issuing::RunSettings settings() const {
    ktic::issuing::RunSettings s;
    s.template_path = dir + "/card.dst";
    s.files.folder = dir;
    s.loop.feeder = true;
    s.loop.settle = std::chrono::milliseconds(settle_ms);
    s.loop.confirm = std::chrono::milliseconds(0);
    s.loop.poll = std::chrono::milliseconds(5);
    s.loop.card_wait = std::chrono::milliseconds(5000);
    return s;
  }

  // Seconds for every reader at once, reader i doing work(i), which gives
  // the cards it issued; issued is their sum.
  double time_readers(const std::function<long long(size_t reader)> &work, long long &issued) {
    std::vector<long long> counts(fds.size());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < fds.size(); ++i) threads.emplace_back([&, i] { counts[i] = work(i); });
    for (auto &th : threads) th.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    issued = 0;
    for (long long c : counts) issued += c;
    return seconds;
  }
};

// What a record's card is given, from the template and the record set.
inline ktic::issuing::CardMaker record_maker(const ktic::issuing::Template &t, const ktic::issuing::RecordSet &set) {
  return [&t, &set](size_t record, long long serial, ktic::issuing::RecordCard &card, std::string &why) {
    const ktic::issuing::RecordPlan plan = ktic::issuing::plan_record(t, set.records.at(record), serial);
    if (plan.result.code != 0) return why = plan.result.why, false;
    card.plan = plan.writes;
    card.plan_sha256 = plan.sha256;
    card.field = ktic::issuing::field_hook(set.records.at(record), serial);
    return true;
  };
}

// The identity of a journal for the template and the record set.
inline ktic::issuing::JournalIdentity identity_of(const ktic::issuing::Template &t,
                                                  const ktic::issuing::RecordSet &set) {
  ktic::issuing::JournalIdentity id{t.sha256, set.sha256, {}};
  for (const ktic::issuing::Record &r : set.records) id.keys.push_back(r.key);
  return id;
}

}  // namespace bench
