// Whole files on Windows. Files are opened with FILE_SHARE_DELETE so that removing a case
// home never trips over a handle of ours.
#include <windows.h>

#include "platform/file.hpp"
#include "platform/handle_windows.hpp"

namespace hc::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) return last_error();
  return write_all_handle(file.get(), bytes);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) return last_error();
  std::string content;
  if (auto read = read_to_end_handle(file.get(), content, DataEnd::file); !read) return read.error();
  return content;
}

}  // namespace hc::platform
