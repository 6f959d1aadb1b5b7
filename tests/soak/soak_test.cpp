// A short fault soak in the test suite; ktic_soak runs the long one.
#include <gtest/gtest.h>

#include "card.h"
#include "soak/soak.h"

TEST(Soak, ShortRunHoldsEveryCheckOnEveryCardModel) {
  soak::Options o;
  o.calls = 1000;
  o.card_calls = 40;  // 25 changes of card: a full round of the models
  o.seed = 20261212;
  soak::Result r = soak::run(o);
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.calls, o.calls);
  EXPECT_EQ(r.models, ktic::sim::card_kinds().size() - 1);  // all but the empty slot
  EXPECT_GT(r.faults, 10u);  // the soak did meet spoiled answers
  EXPECT_GT(r.ok, r.calls / 2);
  // The summary adds up: one call per operation, plus the counter read-backs
  // and the calls that open a card after each change.
  EXPECT_EQ(r.ok + r.failed, r.calls + r.readbacks + r.openings);
  EXPECT_EQ(r.card_changes, 25u);
}
