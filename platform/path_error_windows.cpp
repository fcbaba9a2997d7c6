// Too-long paths on Windows. Unless long paths are enabled for the system (LongPathsEnabled)
// and the program (its manifest says longPathAware), a path takes at most 259 characters, 247
// for a directory being created; past that the calls fail with "path not found".
#include <windows.h>

#include <string>

#include "platform/path_error.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {

SysError path_error(int code, const std::filesystem::path& path) {
  constexpr std::size_t kShortestTooLong = MAX_PATH - 12;  // CreateDirectoryW's limit
  SysError error = error_from_code(code);
  const bool too_long_kind = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILENAME_EXCED_RANGE ||
                             code == ERROR_INVALID_NAME;
  if (too_long_kind && path.native().size() >= kShortestTooLong) {
    error.kind = "InvalidFilename";
    error.text = "the path is too long for this system (" + std::to_string(path.native().size()) +
                 " characters; without long paths enabled Windows takes 259, 247 for a new directory): " +
                 utf8_of(path);
  }
  return error;
}

}  // namespace hc::platform
