// The decision behind Windows' "too long" errors, shared so that it is tested everywhere.
#include "platform/path_error.hpp"

namespace hc::platform {

bool is_windows_path_too_long(int code, std::size_t length, bool long_paths_enabled) {
  constexpr int kPathNotFound = 3;                    // ERROR_PATH_NOT_FOUND
  constexpr int kFilenameExcedRange = 206;            // ERROR_FILENAME_EXCED_RANGE
  constexpr int kInvalidName = 123;                   // ERROR_INVALID_NAME
  constexpr std::size_t kShortestTooLong = 260 - 12;  // MAX_PATH less CreateDirectoryW's room
  const bool too_long_kind = code == kPathNotFound || code == kFilenameExcedRange || code == kInvalidName;
  return too_long_kind && length >= kShortestTooLong && !long_paths_enabled;
}

}  // namespace hc::platform
