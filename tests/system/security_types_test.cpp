// Every security memory type test against every security card model: each
// test answers for its own card only (the SLE4442 and SLE4432 share theirs,
// and the SLE4418's reaches no card).
#include <functional>
#include <algorithm>

#include "security_sys.h"

using namespace systest;

namespace {

struct TypeTest {
  const char *name;
  std::function<int(int)> run;
  std::vector<std::string> accepts;  // card kinds it says yes to
};

std::vector<TypeTest> type_tests() {
  const std::vector<std::string> every = {"sle4442", "sle4432", "sle4428", "sle4418", "sle4404",
                                          "sle4406", "at88sc101", "at88sc102", "at88sc1604", "at88sc1604b"};
  std::vector<TypeTest> t = {
      {"chk_4442", chk_4442, {"sle4442", "sle4432"}},
      {"chk_4432", chk_4432, {"sle4442", "sle4432"}},
      {"chk_4428", chk_4428, {"sle4428"}},
      {"chk_4418", chk_4418, kWin ? std::vector<std::string>{} : every},
      {"chk_4404", chk_4404, {"sle4404"}},
      {"chk_4406", chk_4406, {"sle4406"}},
      {"chk_102", chk_102, {"at88sc102"}},
      {"chk_1604", chk_1604, {"at88sc1604"}},
      {"chk_1604b", chk_1604b, {"at88sc1604b"}},
  };
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  t.push_back({"chk_101", chk_101, {"at88sc101"}});
#endif
  return t;
}

class SecurityTypes : public SecuritySystem {};

TEST_F(SecurityTypes, EachTestKnowsItsOwnCard) {
  start_with("none");
  for (const char *kind : {"sle4442", "sle4432", "sle4428", "sle4418", "sle4404", "sle4406", "at88sc101",
                           "at88sc102", "at88sc1604", "at88sc1604b"}) {
    ASSERT_TRUE(sim().insert_card(kind));
    for (const TypeTest &t : type_tests()) {
      const bool yes = std::find(t.accepts.begin(), t.accepts.end(), kind) != t.accepts.end();
      const int rc = t.run(fd_);
      if (yes)
        EXPECT_EQ(rc, 0) << t.name << " on " << kind;
      else
        EXPECT_LT(rc, 0) << t.name << " on " << kind;
    }
  }
}

}  // namespace
