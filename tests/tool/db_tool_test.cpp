// ktic db init|import|status against a PostgreSQL the test starts itself:
// the schema made once, a record file checked before anything goes in, one
// batch per database, and a database that cannot be used said clearly.
#include <gtest/gtest.h>

#include <string>

#include "issuing/journal_pg.h"
#include "issuing/pg_server.h"
#include "support/temp_dir.h"
#include "tool/tool_runner.h"

namespace {

using testing_support::PgServer;
using tooltest::run_tool;

class DbTool : public testing_support::OnPgServer<> {
 protected:
  tooltest::ToolRun ktic(const std::vector<std::string> &words) { return run_tool(dir_.path(), "", words); }

  testing_support::TempDir dir_;
};

TEST_F(DbTool, InitImportStatus) {
  const std::string uri = server_->uri(db_);
  auto r = ktic({"db", "status", uri});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("no ktic schema (make it with: ktic db init)"), std::string::npos) << r.err;

  r = ktic({"db", "init", uri});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string version = std::to_string(ktic::issuing::pg_schema_version());
  EXPECT_NE(r.out.find("made the ktic schema, version " + version), std::string::npos) << r.out;
  r = ktic({"db", "init", uri});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("has ktic schema version " + version + " already"), std::string::npos) << r.out;

  // A bad row is listed with its line, and nothing goes in.
  const std::string bad = dir_.write("bad.csv", "key,name\r\n1001,Ann\r\n1002,Bob,extra\r\n");
  r = ktic({"db", "import", uri, bad});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;

  // Checked against the template the stations will issue from: a name too
  // long for its field is found now, with its line, and nothing goes in.
  const std::string tmpl = dir_.write("card.dst", "swr_24c02(icdev,0x20,0,*);\n{${name:utf8:6:pad=0x20}};\n");
  const std::string good = dir_.write("good.csv", "key,name\r\n1001,Ann\r\n1002,\"Bob, Jr.\"\r\n1003,张三\r\n");
  r = ktic({"db", "import", uri, good, "--template", tmpl});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("do not fit the template: nothing was imported"), std::string::npos) << r.err;
  r = ktic({"db", "status", uri});
  EXPECT_NE(r.out.find("0 records"), std::string::npos) << r.out;
  r = ktic({"db", "import", uri, good, "--template", tmpl.substr(0, tmpl.size() - 1)});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("card.ds"), std::string::npos) << r.err;

  r = ktic({"db", "import", uri, good});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("imported 3 records"), std::string::npos) << r.out;
  r = ktic({"db", "import", uri, good});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("holds a batch already"), std::string::npos) << r.err;

  r = ktic({"db", "status", uri});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("3 records: 3 pending"), std::string::npos) << r.out;
}

// Refused credentials and a server that is not there, each in one line
// that says so, and never the password.
TEST_F(DbTool, UnusableDatabaseIsSaid) {
  struct Case {
    std::string db, says;
  } cases[] = {
      {server_->conninfo(db_, "not-the-password"), "password authentication failed"},
      {"host=" + dir_.path() + " dbname=x user=ktic connect_timeout=2", "cannot connect to the database"},
  };
  for (const Case &c : cases) {
    for (const char *command : {"init", "status"}) {
      const auto r = ktic({"db", command, c.db});
      EXPECT_EQ(r.exit, 4) << command;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("not-the-password"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
