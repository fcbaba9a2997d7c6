// Temporary directories on POSIX: mkdtemp gives a fresh name atomically, mode 0700.
#include <stdlib.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/temp_dir.hpp"

namespace hc::platform {

Result<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return error_from(ec);
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return last_error();
  return adopt(std::filesystem::path(buffer.data()));
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace hc::platform
