// The operations table against what the shared library exports: every
// exported function is a row or is left out for a reason given here, and
// every row is exported.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "calls/calls.h"

namespace {

// What the table leaves out, and why.
const std::map<std::string, const char *> kLeftOut = {
    {"ic_init", "opens the reader: the caller opens it and every row gets the handle"},
    {"ic_init0", "opens the reader, as ic_init"},
    {"auto_init", "opens the reader, as ic_init"},
    {"getpar", "reads the link configuration, part of opening the reader"},
    {"get_s", "a line parser of the configuration file, part of opening the reader"},
    {"ktic_strerror", "the text of a result code, which the tool prints with every failure"},
    {"ktic_set_trace", "takes a callback, which no command-line word can carry (the tool's --trace uses it)"},
    {"sendchar", "one raw byte on the line, outside any frame"},
    {"receive_data", "one raw byte from the line, outside any frame"},
    {"receive_data_2k", "raw bytes from the line, outside any frame"},
    {"receive_data_8k", "raw bytes from the line, outside any frame"},
    {"ic_delay", "a pause, with no reader in it"},
    {"Gen_Childkey1", "DES key schedule, internal to the DES operations the table has"},
    {"Gen_Childkey2", "DES key schedule, internal to the DES operations the table has"},
    {"Char_Bit", "byte/bit conversion of the DES code, internal to the DES operations"},
    {"Bit_Char", "byte/bit conversion of the DES code, internal to the DES operations"},
};

// The reader object interface (ktic_reader.h) offers the rows' operations
// over a reader object rather than a handle; the call text speaks the
// classic names only.
bool reader_object_call(const std::string &name) { return name.rfind("ktic_", 0) == 0 && !kLeftOut.count(name); }

std::set<std::string> exported_functions() {
  std::set<std::string> names;
  std::FILE *p = ::popen("nm -D --defined-only " KTIC_LIBRARY " 2>/dev/null", "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char type = 0;
    char name[256];
    // "ADDRESS TYPE NAME"; functions are of type T.
    if (std::sscanf(line, "%*s %c %255s", &type, name) == 2 && type == 'T') names.insert(name);
  }
  ::pclose(p);
  return names;
}

TEST(OperationsTable, EveryExportIsARowOrLeftOutForAReason) {
  const std::set<std::string> exported = exported_functions();
  if (exported.empty()) GTEST_SKIP() << "nm cannot list " KTIC_LIBRARY;
  std::set<std::string> rows;
  for (const ktic::calls::Call &c : ktic::calls::table()) {
    EXPECT_TRUE(rows.insert(c.name).second) << "two rows for " << c.name;
    EXPECT_EQ(exported.count(c.name), 1u) << c.name << " is a row but not exported";
  }
  for (const std::string &name : exported)
    EXPECT_TRUE(rows.count(name) || kLeftOut.count(name) || reader_object_call(name))
        << name << " is exported but neither a row nor left out";
  for (const auto &[name, why] : kLeftOut) {
    EXPECT_EQ(rows.count(name), 0u) << name << " is left out (" << why << ") but has a row";
    EXPECT_EQ(exported.count(name), 1u) << name << " is left out but no longer exported";
  }
}

}  // namespace
