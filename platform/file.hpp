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
// `path` made absolute from the working directory, in the form the system itself resolves it to:
// on Windows with every '/' a '\\' and every "." and ".." gone (GetFullPathNameW), so that the
// "\\?\\" form, which takes a path literally, can be put in front of it.
Result<std::filesystem::path> full_path(const std::filesystem::path& path);

}  // namespace hc::platform
