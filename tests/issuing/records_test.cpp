// Records from CSV files and SQLite tables: what is read, and every fault of
// the input named by line (or row) and key.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "issuing/records.h"
#include "support/temp_dir.h"

using ktic::issuing::Problem;
using ktic::issuing::RecordSet;
using testing_support::TempDir;

namespace {

// Joins every problem's text, one per line, to serve as an assertion's failure message, so a read
// that fails shows all it reported; no problems give an empty string.
std::string all(const std::vector<Problem> &problems) {
  std::string s;
  for (const Problem &p : problems) s += p.text() + "\n";
  return s;
}

TEST(Csv, ReadsQuotedFieldsAsTheyStand) {
  TempDir dir;
  // A spreadsheet's byte order mark, CR LF, a quoted comma, quote and line
  // end, blanks that belong to the value, an empty line.
  const std::string csv =
      "\xEF\xBB\xBFnumber,name,note\r\n"
      "1001,张三,\"a, b\"\r\n"
      "\r\n"
      "1002, 李四 ,\"say \"\"hi\"\"\nthere\"\r\n"
      "1003,,last";
  RecordSet set;
  std::vector<Problem> problems;
  // An empty key column name makes the first column the key, as the key "1001" on the next lines
  // shows; the byte order mark does not become part of the first column's name.
  ASSERT_TRUE(ktic::issuing::read_csv(dir.write("r.csv", csv), "", set, problems)) << all(problems);
  EXPECT_EQ(set.columns, (std::vector<std::string>{"number", "name", "note"}));
  ASSERT_EQ(set.records.size(), 3u);
  EXPECT_EQ(set.records[0].key, "1001");
  // The quoted comma stays in the value, and the surrounding quotes are dropped.
  EXPECT_EQ(*set.records[0].get("note"), "a, b");
  EXPECT_EQ(set.records[1].line, 4u);
  // Blanks around an unquoted value are kept as they stand.
  EXPECT_EQ(*set.records[1].get("name"), " 李四 ");
  EXPECT_EQ(*set.records[1].get("note"), "say \"hi\"\nthere");
  EXPECT_EQ(set.records[2].line, 6u);
  EXPECT_EQ(*set.records[2].get("name"), "");
  // A column the header does not name gives nullptr, while an empty field of a named column gives
  // "" (line above).
  EXPECT_EQ(set.records[2].get("phone"), nullptr);
  // 64 characters: a SHA-256 digest written as hex.
  EXPECT_EQ(set.sha256.size(), 64u);

  // The key may be any column; the hash names the file's bytes.
  RecordSet by_note;
  // The same bytes read with "note" as the key give the same hash, so the key column takes no part
  // in it.
  ASSERT_TRUE(ktic::issuing::read_csv(dir.file("r.csv"), "note", by_note, problems)) << all(problems);
  EXPECT_EQ(by_note.records[2].key, "last");
  EXPECT_EQ(by_note.sha256, set.sha256);
  // One more line end changes the bytes and so the hash, even though it adds no record.
  dir.write("r2.csv", csv + "\n");
  ASSERT_TRUE(ktic::issuing::read_csv(dir.file("r2.csv"), "", by_note, problems));
  EXPECT_NE(by_note.sha256, set.sha256);
}

TEST(Csv, EveryProblemWithItsLineAndKey) {
  struct Case {
    const char *name;
    std::string csv;
    std::string key_column;
    std::vector<std::string> want;  // each problem's text, in order
  } cases[] = {
      {"empty", "", "", {"the input is empty: no header, no records"}},
      {"header only", "number,name\r\n", "", {"there are no records after the header"}},
      {"no header", "6222020000000001,张三\n6222020000000002,李四\n", "",
       {"line 1: \"6222020000000001\" is not a column name"}},
      {"blank in a name", "card number,name\n1,a\n", "", {"line 1: \"card number\" is not a column name"}},
      {"column twice", "id,name,id\n1,a,1\n", "", {"line 1: the column \"id\" is named twice"}},
      {"no such key", "id,name\n1,a\n", "serial", {"there is no key column \"serial\""}},
      {"row widths", "id,name\n1,a\n2\n3,c,x\n4,d\n", "",
       {"line 3 (key 2): 1 fields, the header names 2", "line 4 (key 3): 3 fields, the header names 2"}},
      {"duplicate key", "id,name\n1,a\n2,b\n1,c\n", "", {"line 4 (key 1): the key is also on line 2"}},
      {"empty key", "id,name\n1,a\n,b\n", "", {"line 3: the key \"id\" is empty"}},
      {"bad UTF-8", "id,name\n1,\xD5\xC5\xC8\xFD\n2,b\n", "", {"line 2 (key 1): the field \"name\" is not UTF-8 text"}},
      {"bad UTF-8 header", "id,\xFFname\n1,a\n", "", {"line 1: the header is not UTF-8 text"}},
      {"NUL in a value", std::string("id,name\n1,a\n2,b\0c\n", 18), "",
       {"line 3 (key 2): the field \"name\" holds a NUL byte"}},
      {"stray quote", "id,name\n1,a\n2,b\"c\n", "", {"line 3: not CSV"}},
      {"unterminated quote", "id,name\n1,\"abc\n", "", {"line 2: not CSV"}},
  };
  // One directory for all cases; each case writes r.csv over the one before.
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordSet set;
    std::vector<Problem> problems;
    EXPECT_FALSE(ktic::issuing::read_csv(dir.write("r.csv", c.csv), c.key_column, set, problems));
    // The count of problems must match exactly; each text is compared by its prefix only, so a
    // problem may say more after it.
    ASSERT_EQ(problems.size(), c.want.size()) << all(problems);
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(problems[i].text().substr(0, c.want[i].size()), c.want[i]) << problems[i].text();
  }
}

// The good records of a file with faults are kept for a run that skips the bad.
TEST(Csv, TheGoodRecordsOfABadFileAreKept) {
  TempDir dir;
  RecordSet set;
  std::vector<Problem> problems;
  EXPECT_FALSE(ktic::issuing::read_csv(dir.write("r.csv", "id,name\n1,a\n2\n3,c\n1,d\n"), "", set, problems));
  EXPECT_EQ(problems.size(), 2u);
  ASSERT_EQ(set.records.size(), 2u);
  EXPECT_EQ(set.records[1].key, "3");
}

TEST(Csv, OnlyARegularFileIsRead) {
  TempDir dir;
  const std::string real = dir.write("real.csv", "id\n1\n");
  // The link points at a regular file that reads without fault, yet the link itself is refused.
  ASSERT_EQ(::symlink(real.c_str(), dir.file("link.csv").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char *says;
  } cases[] = {
      {dir.file("link.csv"), "symbolic link"},
      {dir.file("fifo.csv"), "not a regular file"},
      {dir.path(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.file("none.csv"), "No such file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    RecordSet set;
    std::vector<Problem> problems;
    EXPECT_FALSE(ktic::issuing::read_csv(c.path, "", set, problems));
    // Each path is refused with exactly one problem whose text holds the phrase of its case; "No
    // such file" is the system's text for a missing file.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].text().find(c.says), std::string::npos) << problems[0].text();
  }
}

// Gives each call to make a database file of its own, r1.db, r2.db and so on, since count_ is
// raised before it is used.
class Sqlite : public ::testing::Test {
 protected:
  std::string make(const std::string &sql) {
    const std::string path = dir_.file("r" + std::to_string(++count_) + ".db");
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    // EXPECT rather than ASSERT, because make returns a value; SQLite's error text goes with the
    // failure.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // sqlite3_free accepts a null pointer, so this holds whether or not exec failed.
    sqlite3_free(err);
    sqlite3_close(db);
    return path;
  }
  TempDir dir_;
  int count_ = 0;
};

TEST_F(Sqlite, ReadsATableWithNumbersAsText) {
  const std::string db = make(
      "CREATE TABLE cards(number TEXT, name TEXT, amount INTEGER);"
      "INSERT INTO cards VALUES('6222020000000001','张三',100),('6222020000000002','李四',0);");
  RecordSet set;
  std::vector<Problem> problems;
  ASSERT_TRUE(ktic::issuing::read_sqlite(db, "cards", "", set, problems)) << all(problems);
  EXPECT_EQ(set.columns, (std::vector<std::string>{"number", "name", "amount"}));
  ASSERT_EQ(set.records.size(), 2u);
  EXPECT_EQ(set.records[1].key, "6222020000000002");
  // For a table, line is the row's position counted from 1.
  EXPECT_EQ(set.records[1].line, 2u);
  // An INTEGER column is read as its text, 100 giving "100".
  EXPECT_EQ(*set.records[0].get("amount"), "100");
  EXPECT_EQ(*set.records[1].get("name"), "李四");
  // The same content gives the same hash; a changed value another.
  RecordSet again;
  // Another key column gives the same hash: it covers the table's content only.
  ASSERT_TRUE(ktic::issuing::read_sqlite(db, "cards", "name", again, problems));
  EXPECT_EQ(again.sha256, set.sha256);
  // This database differs from the first only in the second row's amount, 0 against 1.
  const std::string other = make(
      "CREATE TABLE cards(number TEXT, name TEXT, amount INTEGER);"
      "INSERT INTO cards VALUES('6222020000000001','张三',100),('6222020000000002','李四',1);");
  ASSERT_TRUE(ktic::issuing::read_sqlite(other, "cards", "", again, problems));
  EXPECT_NE(again.sha256, set.sha256);
}

TEST_F(Sqlite, EveryProblemWithItsRowAndKey) {
  struct Case {
    const char *name;
    std::string sql;
    std::string table;
    std::vector<std::string> want;
  } cases[] = {
      {"no table", "CREATE TABLE cards(id TEXT);", "people", {"the database has no table \"people\""}},
      {"no rows", "CREATE TABLE cards(id TEXT);", "cards", {"there are no records after the header"}},
      {"quoted name is no injection", "CREATE TABLE cards(id TEXT);", "cards\"; DROP TABLE cards; --",
       {"the database has no table"}},
      {"NULL and blob", "CREATE TABLE t(id TEXT, name TEXT); INSERT INTO t VALUES('1',NULL),('2',x'00ff'),('3','c');",
       "t", {"row 1: the field \"name\" is NULL", "row 2: the field \"name\" is not text (a blob)"}},
      {"duplicate key", "CREATE TABLE t(id TEXT); INSERT INTO t VALUES('1'),('2'),('1');", "t",
       {"row 3 (key 1): the key is also on row 1"}},
      {"bad UTF-8", "CREATE TABLE t(id TEXT, name TEXT); INSERT INTO t VALUES('1', CAST(x'd5c5' AS TEXT));", "t",
       {"row 1 (key 1): the field \"name\" is not UTF-8 text"}},
      {"NUL in a value", "CREATE TABLE t(id TEXT, name TEXT); INSERT INTO t VALUES('1', 'a'), ('2', CAST(x'610062' AS TEXT));",
       "t", {"row 2 (key 2): the field \"name\" holds a NUL byte"}},
      {"column names", "CREATE TABLE t(\"card number\" TEXT); INSERT INTO t VALUES('1');", "t",
       {"\"card number\" is not a column name"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordSet set;
    std::vector<Problem> problems;
    // Each case gets a new database through make, so one case's tables never reach another.
    EXPECT_FALSE(ktic::issuing::read_sqlite(make(c.sql), c.table, "", set, problems));
    ASSERT_EQ(problems.size(), c.want.size()) << all(problems);
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(problems[i].text().substr(0, c.want[i].size()), c.want[i]) << problems[i].text();
  }
}

TEST_F(Sqlite, OnlyARegularDatabaseFileIsOpened) {
  const std::string db = make("CREATE TABLE t(id TEXT); INSERT INTO t VALUES('1');");
  ASSERT_EQ(::symlink(db.c_str(), dir_.file("link.db").c_str()), 0);
  const std::string text = dir_.write("text.db", "id\n1\n");
  for (const std::string &path : {dir_.file("link.db"), text, dir_.file("none.db")}) {
    SCOPED_TRACE(path);
    RecordSet set;
    std::vector<Problem> problems;
    // A symbolic link, a text file and a missing file are each refused, each with one problem.
    EXPECT_FALSE(ktic::issuing::read_sqlite(path, "t", "", set, problems));
    EXPECT_EQ(problems.size(), 1u);
  }
  // Reading leaves the database as it was: opened read-only.
  struct stat before, after;
  ASSERT_EQ(::stat(db.c_str(), &before), 0);
  RecordSet set;
  std::vector<Problem> problems;
  ASSERT_TRUE(ktic::issuing::read_sqlite(db, "t", "", set, problems));
  ASSERT_EQ(::stat(db.c_str(), &after), 0);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
}

// One call reads either source, knowing a database by its first bytes.
TEST_F(Sqlite, EitherSourceByItsContent) {
  const std::string one = make("CREATE TABLE cards(id TEXT); INSERT INTO cards VALUES('db1');");
  const std::string two = make("CREATE TABLE a(id TEXT); CREATE TABLE b(id TEXT);");
  // Named .db but holding CSV: what it is, is judged by its first bytes.
  const std::string csv = dir_.write("cards.db", "id\ncsv1\n");  // the name does not matter
  struct Case {
    std::string path, table;
    const char *first_key;  // nullptr: refused
    const char *says;
  } cases[] = {
      {one, "", "db1", ""},
      {one, "cards", "db1", ""},
      {csv, "", "csv1", ""},
      {two, "", nullptr, "the database holds the tables a, b: name the one to read"},
      {csv, "cards", nullptr, "is no SQLite database: it has no table \"cards\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " " + c.table);
    RecordSet set;
    std::vector<Problem> problems;
    // With no table named, a database of one table is read, one of two is refused with their
    // names, and a CSV file that is given a table name is refused.
    const bool ok = ktic::issuing::read_records(c.path, c.table, "", set, problems);
    if (c.first_key) {
      ASSERT_TRUE(ok) << all(problems);
      // at throws when there are no records, so an empty result fails the test rather than reading
      // past the end.
      EXPECT_EQ(set.records.at(0).key, c.first_key);
    } else {
      EXPECT_FALSE(ok);
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].text().find(c.says), std::string::npos) << problems[0].text();
    }
  }
}

}  // namespace

namespace {

// A view that never yields its rows (a recursion that never produces one)
// is stopped at the time bound and refused, saying so, with progress told
// meanwhile; before, the read went on for as long as SQLite did.
TEST_F(Sqlite, AViewThatNeverYieldsARowIsStoppedAtTheBound) {
  // WHERE x < 0 never holds, so the recursion runs on without a row ever reaching the reader.
  const std::string db = make(
      "CREATE VIEW cards AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n)"
      " SELECT x AS number, 'holder' AS name FROM n WHERE x < 0;");
  ktic::issuing::ReadBounds bounds;
  bounds.most = std::chrono::milliseconds(1500);
  size_t told = 0;
  // The callback is given the count of rows read so far, which stays 0 here.
  bounds.progress = [&](size_t rows) {
    EXPECT_EQ(rows, 0u);
    ++told;
  };
  RecordSet set;
  std::vector<Problem> problems;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ktic::issuing::read_sqlite(db, "cards", "", set, problems, bounds));
  // 60 s only stops the test from hanging should the 1.5 s bound not be kept.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].text().find("took longer than 1 s (0 rows by then): stopped"), std::string::npos)
      << problems[0].text();
  // Progress must have been told at least once before the read was stopped.
  EXPECT_GE(told, 1u);
}

}  // namespace
