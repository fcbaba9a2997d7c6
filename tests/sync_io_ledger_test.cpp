// The ledger that keeps Windows' rule for synchronous handles in test builds under wine.
#include <gtest/gtest.h>

#include "platform/sync_io_ledger.hpp"

namespace {

TEST(SyncRequestLedger, RefusesASecondRequestOnAHandleUntilTheFirstEnds) {
  hc::platform::SyncRequestLedger ledger;
  int pipe = 0;
  int file = 0;
  EXPECT_TRUE(ledger.begin(&pipe));
  EXPECT_TRUE(ledger.begin(&file)) << "another handle is not held up";
  EXPECT_FALSE(ledger.begin(&pipe)) << "a peek behind a pending read";
  ledger.end(&pipe);
  EXPECT_TRUE(ledger.begin(&pipe)) << "once the read returned";
  ledger.end(&pipe);
  ledger.end(&file);
  EXPECT_TRUE(ledger.begin(&file));
}

}  // namespace
