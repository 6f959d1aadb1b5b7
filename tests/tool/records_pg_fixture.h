// ktic issue --records postgresql://... against a PostgreSQL the test starts
// itself: stations, each a ktic of its own on paced virtual readers, on one
// batch, and the kept cards checked against the shared journal.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "issuing/journal_pg.h"
#include "issuing/pg_server.h"
#include "records_fixture.h"

namespace tooltest {

using namespace ktic::issuing;

class SharedRecordsTool : public testing_support::OnPgServer<RecordsTool> {
 protected:
  std::unique_ptr<Journal> read_journal(std::string &why) override {
    return open_pg_journal_to_read(server_->uri(db_), why);
  }
  // Station s: a ktic on readers [n*s, n*s+n), its output and its kept
  // outcomes (spool) in a folder of its own.
  pid_t start_station(int s, int n = 4, const std::vector<std::string> &extra = {}) {
    return start_as("st" + std::to_string(s), n * s, n, extra, "st" + std::to_string(s));
  }
  // A ktic as station name on readers [first, first+n), its output in the
  // folder out.
  pid_t start_as(const std::string &name, int first, int n, const std::vector<std::string> &extra,
                 const std::string &out) {
    std::vector<std::string> a{KTIC_TOOL, "--speed", std::to_string(kSpeed)};
    for (int i = first; i < first + n; ++i) a.insert(a.end(), {"--device", dir_.file("reader" + std::to_string(i))});
    a.insert(a.end(), {"issue", dir_.file("card.dst"), "--records", server_->uri(db_), "--station", name, "--feeder",
                       "--settle", "0", "--wait", "5", "--spool", dir_.file(out + ".spool")});
    a.insert(a.end(), extra.begin(), extra.end());
    std::filesystem::create_directory(dir_.file(out));
    return spawn_tool(dir_.file(out), a);
  }
  // The cards a started station has said it issued.
  size_t issued_by(const std::string &out) const {
    const std::string text = slurp(dir_.file(out + "/out"));
    size_t n = 0;
    for (size_t at = text.find("issued "); at != std::string::npos; at = text.find("issued ", at + 1)) ++n;
    return n;
  }

  std::string spool(int s) const { return dir_.file("st" + std::to_string(s) + ".spool"); }
  std::string err_of(int s) const { return slurp(dir_.file("st" + std::to_string(s) + "/err")); }
  int wait_exit(pid_t p) {
    int status = 0;
    EXPECT_EQ(waitpid(p, &status, 0), p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void init_batch(int records_n) {
    records(records_n);
    const std::string uri = server_->uri(db_);
    ASSERT_EQ(run_tool(dir_.path(), "", {"db", "init", uri}).exit, 0);
    ASSERT_EQ(run_tool(dir_.path(), "", {"db", "import", uri, dir_.file("records.csv")}).exit, 0);
  }

};

}  // namespace tooltest
