// The count of logical processors from the system's answers.
#include "platform/processor_count.hpp"

#include <bit>
#include <vector>

namespace hc::platform {

unsigned count_logical_processors(const ProcessorFacts& facts) {
  const unsigned active = facts.active_groups();
  bool one_group = active == 1;
  if (!one_group && active > 1) {
    // Room for every active group: a call given less fails and says nothing.
    std::vector<unsigned short> groups(active);
    const std::optional<unsigned> filled = facts.process_groups(groups);
    one_group = filled == 1U;
  }
  if (one_group) {
    if (const std::optional<std::uint64_t> mask = facts.process_mask(); mask && *mask != 0) {
      return static_cast<unsigned>(std::popcount(*mask));
    }
  }
  return facts.all_processors();
}

}  // namespace hc::platform
