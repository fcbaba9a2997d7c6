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

// The seed that orders repetition `number` (from 1) of a series shuffled with `seed`: the first
// is `seed` itself, so one run with that seed gives the same order; each later one its own.
std::uint64_t repetition_seed(std::uint64_t seed, std::size_t number);

}  // namespace hc::runner
