// Whole files on Windows. Files are opened with FILE_SHARE_DELETE so that removing a case
// home never trips over a handle of ours.
#include <windows.h>

#include "platform/file.hpp"
#include "platform/path_error.hpp"

namespace hc::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Not CREATE_ALWAYS: over an existing hidden or system file it fails unless the same
  // attributes are asked for. Open or create, then cut to nothing; attributes stay as they are.
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return path_error(static_cast<int>(GetLastError()), path);
  if (!SetEndOfFile(file.get())) return last_error();
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return path_error(static_cast<int>(GetLastError()), path);
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

}  // namespace hc::platform
