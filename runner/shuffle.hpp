// The shuffled start order: a pseudo-random order that depends only on the seed and the names
// of the selected cases, so that a seed reproduces a run.
#pragma once

#include <cstdint>
#include <vector>

#include "runner/cli/selection.hpp"

namespace hc::runner {

// Reorders `cases` in place: the same seed and the same names give the same order on every
// platform and run, whatever order the cases come in. Each case keeps its ignore mark.
void shuffle_cases(std::vector<SelectedCase>& cases, std::uint64_t seed);

}  // namespace hc::runner
