// Files in directories that other processes share: created only where nothing stands yet,
// never through a symbolic link someone left at the name, and replaced in one step.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

// Creates `path` with `bytes` in it. Fails with kind "AlreadyExists" when anything, a link
// included, already has that name; a link is never followed.
Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to` in one step, so readers see the old file or the new one whole. On
// Windows a reader that has `to` open does not make it fail: POSIX rename semantics where the
// system offers them, else the retries of remove_with_retry (about two seconds).
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace hc::platform
