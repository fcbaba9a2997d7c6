// The error of a failed call on a path. A path too long for the system otherwise shows only as
// "not found" (Windows without long paths enabled) or a bare "name too long": this says so and
// names the path, so the user knows which one to shorten.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/result.hpp"

namespace hc::platform {

// `code` is errno on POSIX and GetLastError() on Windows.
SysError path_error(int code, const std::filesystem::path& path);

// Whether a Windows call that failed with `code` on a path of `length` UTF-16 units failed for
// the path's length: one of the errors a long path gives, the path at least 248 units (where
// making a directory stops), and long paths off. With them on such a path works, so the
// system's own error is the true one. Plain logic, so that it is tested on every system.
bool is_windows_path_too_long(int code, std::size_t length, bool long_paths_enabled);

}  // namespace hc::platform
