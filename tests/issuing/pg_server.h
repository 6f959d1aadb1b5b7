// A PostgreSQL server of the test's own: a fresh cluster in a scratch
// folder, listening on a Unix socket only (no TCP), with a password so that
// refused credentials can be shown. Run as root, the server runs as an
// unprivileged user (PostgreSQL refuses root). available() is false, with
// why(), where the server cannot be had (the postgresql package absent, no
// user to run it as): the tests that need it then skip and say why.
#pragma once

#include <glob.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

class PgServer {
 public:
  static constexpr const char *kUser = "ktic";
  static constexpr const char *kPassword = "ktic-test-pw";

  // synced: the server syncs its commits to the disk as in production (for
  // a benchmark); else it does not, which tests need not pay for.
  explicit PgServer(bool synced = false) : synced_(synced) {
    bin_ = find_bin();
    if (bin_.empty()) {
      why_ = "PostgreSQL is not installed (Debian package postgresql: initdb and pg_ctl in /usr/lib/postgresql/*/bin)";
      return;
    }
    std::string t = (std::filesystem::temp_directory_path() / "ktic-pg-XXXXXX").string();
    if (!::mkdtemp(t.data())) {
      why_ = "cannot make a scratch folder for PostgreSQL";
      return;
    }
    dir_ = t;
    if (::geteuid() == 0) {
      // PostgreSQL will not run as root: the cluster belongs to a plain user.
      for (const char *name : {"postgres", "nobody"}) {
        if (const passwd *pw = ::getpwnam(name)) {
          run_as_ = name;
          if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) run_as_.clear();
          break;
        }
      }
      if (run_as_.empty() || ::access("/usr/sbin/runuser", X_OK) != 0) {
        why_ = "running as root, and no unprivileged user (postgres, nobody) to run PostgreSQL as";
        return;
      }
    }
    ::chmod(dir_.c_str(), 0755);
    {
      std::ofstream(dir_ + "/pw") << kPassword << "\n";
    }
    if (!run_as_.empty()) chown_like_dir(dir_ + "/pw");
    const std::string init = bin_ + "/initdb -D " + data() + " -U " + kUser + " --pwfile=" + dir_ +
                             "/pw -A scram-sha-256 -E UTF8 --locale=C --no-sync >" + dir_ + "/initdb.log 2>&1";
    if (!run(init)) {
      why_ = "initdb failed (see " + dir_ + "/initdb.log)";
      keep_ = true;
      return;
    }
    if (!start()) {
      why_ = "the test's PostgreSQL did not start (see " + dir_ + "/server.log)";
      keep_ = true;
      return;
    }
    ok_ = true;
  }
  ~PgServer() {
    if (!dir_.empty()) {
      if (ok_) stop();
      if (!keep_) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
      }
    }
  }
  PgServer(const PgServer &) = delete;
  PgServer &operator=(const PgServer &) = delete;

  bool available() const { return ok_; }
  // Leaves the cluster's folder behind (stopped), for a person to look at.
  void keep() { keep_ = true; }
  const std::string &why() const { return why_; }
  const std::string &dir() const { return dir_; }

  // A connection string for database db (keyword form), with the right
  // password unless another is given.
  std::string conninfo(const std::string &db = "postgres", const std::string &password = kPassword) const {
    return "host=" + dir_ + " dbname=" + db + " user=" + kUser + " password=" + password;
  }
  // The same in URI form, as a user would write it for the tool.
  std::string uri(const std::string &db = "postgres") const {
    return std::string("postgresql://") + kUser + ":" + kPassword + "@/" + db + "?host=" + dir_;
  }

  // Runs one SQL command through psql on database db; true when it worked.
  bool sql(const std::string &command, const std::string &db = "postgres") const {
    const std::string f = dir_ + "/cmd.sql";
    std::ofstream(f) << command << "\n";
    if (!run_as_.empty()) chown_like_dir(f);
    return run("PGPASSWORD=" + std::string(kPassword) + " " + bin_ + "/psql -X -q -v ON_ERROR_STOP=1 -h " + dir_ +
               " -U " + kUser + " -d " + db + " -f " + f + " >>" + dir_ + "/psql.log 2>&1");
  }

  // Runs one query through psql on database db: its rows, unaligned, one a
  // line ("" when it failed).
  std::string query(const std::string &q, const std::string &db = "postgres") const {
    const std::string f = dir_ + "/query.sql", out = dir_ + "/query.out";
    std::ofstream(f) << q << "\n";
    if (!run_as_.empty()) chown_like_dir(f);
    if (!run("PGPASSWORD=" + std::string(kPassword) + " " + bin_ + "/psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + dir_ +
             " -U " + kUser + " -d " + db + " -f " + f + " >" + out + " 2>>" + dir_ + "/psql.log"))
      return "";
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Starts and stops the server (the cluster stays): what a database
  // restart in the middle of a run looks like. stop() is immediate, as a
  // crash would be.
  bool start() const {
    return run(bin_ + "/pg_ctl -D " + data() + " -l " + dir_ + "/server.log -w -t 30 -o \"-c listen_addresses= -k " +
               dir_ + (synced_ ? "" : " -F") + "\" start >/dev/null 2>&1");
  }
  bool stop() const { return run(bin_ + "/pg_ctl -D " + data() + " -m immediate -w -t 30 stop >/dev/null 2>&1"); }

 private:
  std::string data() const { return dir_ + "/data"; }

  static std::string find_bin() {
    glob_t g{};
    std::string best;
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0) {
      // The newest version installed: glob sorts, but "9" sorts after "16".
      int best_v = -1;
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        const std::string p = g.gl_pathv[i];
        const int v = std::atoi(p.c_str() + std::string("/usr/lib/postgresql/").size());
        const std::string bin = p.substr(0, p.size() - std::string("/pg_ctl").size());
        if (v > best_v && ::access((bin + "/initdb").c_str(), X_OK) == 0) best_v = v, best = bin;
      }
    }
    ::globfree(&g);
    return best;
  }

  void chown_like_dir(const std::string &f) const {
    struct stat st;
    if (::stat(dir_.c_str(), &st) == 0 && ::chown(f.c_str(), st.st_uid, st.st_gid) != 0) {
    }
  }

  // The scratch paths are our own (mkdtemp), so plain shell words do.
  bool run(const std::string &command) const {
    const std::string c = run_as_.empty() ? command : "/usr/sbin/runuser -u " + run_as_ + " -- sh -c '" + command + "'";
    return std::system(c.c_str()) == 0;
  }

  std::string bin_, dir_, run_as_, why_;
  bool synced_ = false, ok_ = false, keep_ = false;
};

// A test suite on one server started for the whole suite, each test on a
// database of its own (db_), skipped saying why where there is no server.
// Base is the fixture the suite builds on; its SetUp runs first.
template <class Base = ::testing::Test>
class OnPgServer : public Base {
 protected:
  static void SetUpTestSuite() { server_ = new PgServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->available()) GTEST_SKIP() << server_->why();
    Base::SetUp();
    db_ = "t" + std::to_string(++databases_);
    ASSERT_TRUE(server_->sql("CREATE DATABASE " + db_));
  }

  static inline PgServer *server_ = nullptr;
  static inline int databases_ = 0;
  std::string db_;
};

}  // namespace testing_support
