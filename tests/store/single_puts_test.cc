/*
 * Checks, on a clock moved by hand, that a host which refused a batch gets single puts for the
 * hold time while other hosts keep their batches.
 */
#include "store/single_puts.h"

#include <gtest/gtest.h>

namespace zelvo::store {
namespace {

TEST(SinglePuts, AHostThatRefusedABatchGetsSinglePutsForOneHour) {
  ManualClock clock;
  SinglePuts table(clock);
  EXPECT_TRUE(table.Batch("relay.example"));

  table.NoBatch("relay.example");
  EXPECT_FALSE(table.Batch("relay.example"));
  EXPECT_TRUE(table.Batch("other.example"));

  clock.Advance(SinglePuts::kHoldMillis);
  EXPECT_FALSE(table.Batch("relay.example"));  // the hour's last millisecond
  clock.Advance(1);
  EXPECT_TRUE(table.Batch("relay.example"));

  table.NoBatch("relay.example");  // refused again: a new hour
  // One millisecond short of a full hold since the second refusal; the first hold is already over
  // and cannot explain the answer.
  clock.Advance(SinglePuts::kHoldMillis - 1);
  EXPECT_FALSE(table.Batch("relay.example"));
}

}  // namespace
}  // namespace zelvo::store
