// The count of processors a Windows process may use, over fake answers of the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/processor_count.hpp"

namespace {

TEST(ProcessorCount, AffinityCountsWhereTheProcessIsInOneGroup) {
  struct Row {
    const char* name;
    unsigned active_groups;
    std::vector<unsigned short> process_groups;  // the process's groups
    std::uint64_t mask;
    unsigned expected;
  };
  const Row rows[] = {
      {"one group", 1, {0}, 0xF0, 4},
      {"one group, no mask", 1, {0}, 0, 128},
      {"more than 64 processors, the process in one group", 2, {1}, 0x0F, 4},
      {"the process in two groups", 2, {0, 1}, 0x0F, 128},
      {"the process in four of four", 4, {0, 1, 2, 3}, 0x0F, 128},
  };
  for (const Row& row : rows) {
    std::vector<std::size_t> room_given;
    const hc::platform::ProcessorFacts facts{
        [&] { return row.active_groups; },
        [&](std::span<unsigned short> groups) -> std::optional<unsigned> {
          room_given.push_back(groups.size());
          // As the system does: too little room fails.
          if (groups.size() < row.process_groups.size()) return std::nullopt;
          for (std::size_t i = 0; i < row.process_groups.size(); ++i) groups[i] = row.process_groups[i];
          return static_cast<unsigned>(row.process_groups.size());
        },
        [&]() -> std::optional<std::uint64_t> { return row.mask; },
        [] { return 128U; },
    };
    EXPECT_EQ(hc::platform::count_logical_processors(facts), row.expected) << row.name;
    // Asked only where there is more than one group, and then with room for every group.
    if (row.active_groups == 1) {
      EXPECT_TRUE(room_given.empty()) << row.name;
    } else {
      EXPECT_EQ(room_given, std::vector<std::size_t>{row.active_groups}) << row.name;
    }
  }
}

}  // namespace
