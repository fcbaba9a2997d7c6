// Exclusive creation and atomic replacement on Windows.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/handle_windows.hpp"
#include "platform/private_file.hpp"
#include "platform/temp_dir.hpp"

namespace hc::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_RENAME_INFO as Windows 10 1607 and later read it, with Flags where older headers have a
// BOOLEAN; mingw declares it, and FileRenameInfoEx, only for a later _WIN32_WINNT than ours.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open file over `to` with POSIX semantics: a reader holding `to` open keeps the
// old file and the name points to the new one at once. Windows 10 1709 and later on NTFS;
// older systems and other file systems refuse the request.
BOOL rename_posix(HANDLE file, const std::wstring& to) {
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + name_bytes);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenamePosixSemantics | kRenameReplaceIfExists;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, to.data(), name_bytes);
  return SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
}

}  // namespace

Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link at the
  // name from being followed to create its target.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.open()) return last_error();
  return write_all_handle(file.get(), bytes);
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  {
    UniqueHandle file(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.open()) return last_error();
    if (rename_posix(file.get(), std::filesystem::absolute(to).wstring())) return {};
  }
  // Without POSIX semantics a reader's handle on `to` blocks the replacement until it closes;
  // readers hold it only for a moment, so the removal's retries outlast them.
  return remove_with_retry(
      [&]() -> Result<void> {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        return last_error();
      },
      [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
}

}  // namespace hc::platform
