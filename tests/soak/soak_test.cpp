// A short fault soak in the test suite; ktic_soak runs the long one.
#include <gtest/gtest.h>

#include "soak/soak.h"

TEST(Soak, ShortRunHoldsEveryCheck) {
  soak::Options o;
  o.calls = 1500;
  o.seed = 20261212;
  soak::Result r = soak::run(o);
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.calls, o.calls);
  EXPECT_GT(r.faults, 10u);  // the soak did meet spoiled answers
  EXPECT_GT(r.ok, r.calls / 2);
}
