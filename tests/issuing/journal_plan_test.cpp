// The planned writes as the journal keeps them: a plan of APDU writes comes
// back with its selects, a memory card's plan in the form older journals
// hold, and a damaged blob is refused, never an area half read.
#include <gtest/gtest.h>

#include "issuing/journal_plan.h"

namespace {

using ktic::calls::WrittenArea;
using ktic::issuing::plan_from_blob;
using ktic::issuing::plan_to_blob;
using Bytes = std::vector<uint8_t>;

bool same(const std::vector<WrittenArea> &a, const std::vector<WrittenArea> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].index != b[i].index || a[i].name != b[i].name || a[i].arg_count != b[i].arg_count ||
        a[i].args != b[i].args || a[i].data != b[i].data || a[i].selects != b[i].selects)
      return false;
  return true;
}

TEST(JournalPlan, RoundTripsWithAndWithoutSelects) {
  WrittenArea memory{2, "swr_24c02", {0x10, 3, 0, 0}, 2, {1, 2, 3}, {}};
  const Bytes kept = plan_to_blob({memory});
  EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 4), (Bytes{'K', 'T', 'P', '1'}));  // as before
  std::vector<WrittenArea> back;
  ASSERT_TRUE(plan_from_blob(kept, back));
  EXPECT_TRUE(same(back, {memory}));

  WrittenArea update{6, "cpu_transmit", {0x00, 0xD6, 0x95, 0x00}, 4, {'A', 'B'},
                     {{0x00, 0xA4, 0x04, 0x0C, 0x02, 0xA0, 0x00}, {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x15}}};
  WrittenArea append{7, "cpu_transmit", {0x00, 0xE2, 0x00, 0xB0}, 4, {'W', 'X'}, {}};
  const Bytes blob = plan_to_blob({update, append});
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{'K', 'T', 'P', '2'}));
  ASSERT_TRUE(plan_from_blob(blob, back));
  EXPECT_TRUE(same(back, {update, append}));
  // Cut anywhere: refused, or (cut between two areas) the areas before the
  // cut, whole; with a byte too many: refused.
  for (size_t n = 0; n < blob.size(); ++n) {
    if (!plan_from_blob(Bytes(blob.begin(), blob.begin() + long(n)), back)) continue;
    EXPECT_LT(back.size(), 2u) << n;
    if (back.size() == 1) {
      EXPECT_TRUE(same(back, {update})) << n;
    }
  }
  Bytes longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(plan_from_blob(longer, back));
}

}  // namespace
