// The removal back-off: the pauses between tries, and the budget that cuts them short.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/backoff.hpp"

namespace {

using hc::platform::RemovalBackoff;
using std::chrono::milliseconds;

TEST(RemovalBackoff, PausesDoubleFromTenToFiveHundredAndNeverPassTheBudgetLeft) {
  struct Row {
    const char* name;
    std::vector<milliseconds> left;  // the budget left at each pause
    std::vector<milliseconds> pauses;
  };
  constexpr milliseconds kPlenty{60'000};
  // clang-format off
  const Row rows[] = {
      {"doubling, then held at the longest",
       {kPlenty, kPlenty, kPlenty, kPlenty, kPlenty, kPlenty, kPlenty, kPlenty},
       {milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80), milliseconds(160),
        milliseconds(320), milliseconds(500), milliseconds(500)}},
      {"a short budget cuts a pause, and the next still doubles",
       {kPlenty, milliseconds(5), kPlenty},
       {milliseconds(10), milliseconds(5), milliseconds(40)}},
  };
  // clang-format on
  for (const Row& row : rows) {
    RemovalBackoff backoff;
    std::vector<milliseconds> pauses;
    for (const milliseconds left : row.left) pauses.push_back(backoff.next(left));
    EXPECT_EQ(pauses, row.pauses) << row.name;
  }
}

}  // namespace
