// Temporary directories on Windows: a random 128-bit name under GetTempPathW, created with
// CreateDirectoryW, which unlike std::filesystem fails when the name is taken.
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {
namespace {

std::wstring random_hex_name() {
  std::array<std::uint8_t, 16> bytes{};
  BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring name;
  for (const std::uint8_t byte : bytes) {
    name.push_back(digits[byte >> 4]);
    name.push_back(digits[byte & 0xF]);
  }
  return name;
}

// remove_all stops at read-only files; clear the attribute everywhere first.
void clear_read_only(const std::filesystem::path& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const DWORD attributes = GetFileAttributesW(it->path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(it->path().c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
  }
}

}  // namespace

Result<TempDir> TempDir::create(std::string_view prefix) {
  std::array<wchar_t, MAX_PATH + 1> base{};
  const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length > base.size()) return last_error();
  const std::filesystem::path base_path(std::wstring(base.data(), length));
  const std::filesystem::path prefix_path = path_from_utf8(prefix);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = base_path / (prefix_path.wstring() + random_hex_name());
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return adopt(std::move(candidate));
    if (GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  }
  return error_with_text("AlreadyExists", "no unused temporary directory name was found");
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  if (!std::filesystem::remove_all(path_, ignored) || ignored) {
    clear_read_only(path_);
    std::filesystem::remove_all(path_, ignored);
  }
  path_.clear();
}

}  // namespace hc::platform
