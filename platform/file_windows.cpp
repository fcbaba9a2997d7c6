// Whole files on Windows. Files are opened with FILE_SHARE_DELETE so that removing a case
// home never trips over a handle of ours.
#include <windows.h>

#include "platform/file.hpp"
#include "platform/handle_windows.hpp"
#include "platform/path_error.hpp"

namespace hc::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Not CREATE_ALWAYS: over an existing hidden or system file it fails unless the same
  // attributes are asked for. Open or create, then cut to nothing; attributes stay as they are.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) return path_error(static_cast<int>(GetLastError()), path);
  if (!SetEndOfFile(file.get())) return last_error();
  return write_all_handle(file.get(), bytes);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) return path_error(static_cast<int>(GetLastError()), path);
  std::string content;
  if (auto read = read_to_end_handle(file.get(), content, DataEnd::file); !read) return read.error();
  return content;
}

Result<std::filesystem::path> full_path(const std::filesystem::path& path) {
  std::wstring full(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD needed =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) return path_error(static_cast<int>(GetLastError()), path);
    if (needed < full.size()) {
      full.resize(needed);
      return std::filesystem::path(full);
    }
    full.resize(needed);
  }
}

}  // namespace hc::platform
