// The error of a failed call on a path. A path too long for the system otherwise shows only as
// "not found" (Windows without long paths enabled) or a bare "name too long": this says so and
// names the path, so the user knows which one to shorten.
#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace hc::platform {

// `code` is errno on POSIX and GetLastError() on Windows.
SysError path_error(int code, const std::filesystem::path& path);

}  // namespace hc::platform
