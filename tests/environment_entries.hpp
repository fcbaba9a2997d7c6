// Every entry of this process's environment, for tests that compare what a child was given
// with what they had themselves. Implemented in environment_entries_posix.cpp and
// environment_entries_windows.cpp; tests/CMakeLists.txt picks the one for the platform.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hc::test {

// Name and value of each entry, in the system's order, names given twice included (Windows:
// converted to UTF-8; POSIX: the bytes as they are).
std::vector<std::pair<std::string, std::string>> environment_entries();

}  // namespace hc::test
