// How many logical processors a Windows process may run on, decided over the system's answers
// so that the decision is tested on every system (thread_windows.cpp asks the system). A process
// in one processor group has an affinity mask; one spread over several groups has none, and
// may use every active processor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace hc::platform {

struct ProcessorFacts {
  std::function<unsigned()> active_groups;  // GetActiveProcessorGroupCount
  // GetProcessGroupAffinity: given room for `groups.size()` group numbers, the number it filled
  // in, or nullopt when the call failed.
  std::function<std::optional<unsigned>(std::span<unsigned short> groups)> process_groups;
  std::function<std::optional<std::uint64_t>()> process_mask;  // GetProcessAffinityMask
  std::function<unsigned()> all_processors;                    // GetActiveProcessorCount(ALL)
};

// The processors the process may use; 0 when the system does not say.
unsigned count_logical_processors(const ProcessorFacts& facts);

}  // namespace hc::platform
