// Who may use a directory, as text to compare: for tests that check a directory got the access
// it should have. Implemented in directory_access_posix.cpp and directory_access_windows.cpp;
// tests/CMakeLists.txt picks the one for the platform.
#pragma once

#include <filesystem>
#include <string>

namespace hc::test {

// POSIX: "mode " and the permission bits in octal. Windows: the access list as SDDL ("D:" and
// its flags, then each entry, inherited ones marked ID), read back with GetSecurityInfo; under
// wine, which keeps no list, the one it shows for the directory's Unix permissions. An error
// reading it gives "error " and its code, never equal to a list.
std::string directory_access(const std::filesystem::path& dir);

}  // namespace hc::test
