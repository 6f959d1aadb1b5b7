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
  EXPECT_EQ(r.exit, 6);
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
  EXPECT_EQ(r.exit, 6);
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
      EXPECT_EQ(r.exit, 6) << command;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("not-the-password"), std::string::npos) << r.err;
    }
  }
}

// A database is named as libpq takes it wherever one is taken: a URI,
// key=value words, or "" with libpq's PG* variables; a file of such a name
// is the file. With --json each command gives one JSON value, and what the
// database refuses exits 6.
TEST_F(DbTool, ConnectionStringsAsLibpqTakesThem) {
  const std::string words = server_->conninfo(db_);  // host=DIR dbname=... user=... password=...
  const std::string host = words.substr(5, words.find(' ') - 5);
  const std::vector<std::string> pg_env = {"PGHOST=" + host, "PGDATABASE=" + db_, "PGUSER=ktic",
                                           std::string("PGPASSWORD=") + PgServer::kPassword};
  auto r = run_tool(dir_.path(), "", {"--json", "db", "init", ""}, pg_env);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"command\":\"db init\",\"result\":0,\"schema_before\":0,\"schema\":", 0), 0u) << r.out;
  const std::string csv = dir_.write("cards.csv", "key,name\r\n1001,Ann\r\n1002,Bob\r\n");
  r = run_tool(dir_.path(), "", {"--json", "db", "import", words, csv});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "{\"command\":\"db import\",\"result\":0,\"records\":2,\"file\":\"" + csv + "\"}\n");
  r = run_tool(dir_.path(), "", {"--json", "db", "status", ""}, pg_env);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "{\"command\":\"db status\",\"result\":0,\"records\":2,\"issued\":0,\"failed\":0,"
                   "\"spoiled\":0,\"doubt\":0,\"in_flight\":0,\"pending\":2,\"done\":false,\"readers\":[]}\n");
  for (const std::vector<std::string> &journal : {std::vector<std::string>{"--json", "journal", words},
                                                  std::vector<std::string>{"--json", "journal", ""}}) {
    r = run_tool(dir_.path(), "", journal, pg_env);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"journal\",\"result\":0,\"journal\":null,", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"records\":2,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(PgServer::kPassword), std::string::npos) << r.out;  // never said back
  }
  r = run_tool(dir_.path(), "", {"--json", "db", "status", "", "--watch"}, pg_env);
  EXPECT_EQ(r.exit, 2);

  // A file whose name reads as key=value words is the file.
  dir_.write("batch=1.journal", "not a journal");
  r = run_tool(dir_.path(), "", {"journal", "batch=1.journal"}, {}, "", dir_.path());
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("not a ktic journal"), std::string::npos) << r.err;

  // A database that is not there, in each form: exit 6, one line, one JSON value.
  const std::string none = dir_.file("no-server");
  for (const std::string &db : {"host=" + none + " dbname=x user=ktic connect_timeout=2",
                                "postgresql://ktic@/x?host=" + none + "&connect_timeout=2", std::string()}) {
    r = run_tool(dir_.path(), "", {"--json", "journal", db}, {"PGHOST=" + none, "PGCONNECT_TIMEOUT=2"});
    EXPECT_EQ(r.exit, 6) << db << ": " << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"journal\",\"result\":null,\"exit\":6,\"error\":", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("cannot connect to the database"), std::string::npos) << r.err;
  }
}

}  // namespace
