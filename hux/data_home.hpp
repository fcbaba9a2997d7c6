// Where hux keeps its data: the data home and, inside it, the huxery that holds one perch per
// agent.
#pragma once

#include <filesystem>

namespace hc::hux {

// QEM_HOME when it is set and not empty; else HOME, else USERPROFILE, joined with ".qem".
// Throws Failure when none of them is set, or the one that counts is not UTF-8.
std::filesystem::path data_home();

// The directory of perches, "huxery" in the data home.
std::filesystem::path huxery(const std::filesystem::path& data_home);

}  // namespace hc::hux
