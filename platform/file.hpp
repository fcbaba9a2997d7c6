// Whole-file reads and writes that report the system's own error.
// Implemented in file_posix.cpp and file_windows.cpp; platform/CMakeLists.txt builds the _windows
// file for Windows and the _posix file everywhere else.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

// Creates the file or empties it, then writes all bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// Reads the whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace hc::platform
