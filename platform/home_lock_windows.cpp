// Home locks on Windows: "<home>.lock" opened with no sharing at all. CREATE_NEW makes the file
// and holds it in one call, so no one ever sees it free while its run lives; anyone else's open
// fails with ERROR_SHARING_VIOLATION until the handle is closed, which the system does when the
// process ends, however it ends. A virus scanner or an indexer that has the file open for a
// moment makes a dead run's lock look held: the home is left for a later run, the safe side.
// No security attributes: the handle is never inherited by a tool.
#include <windows.h>

#include "platform/home_lock.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

// DELETE: only this handle can remove the file (FileDispositionInfo), as no other open can be
// had while it is held.
constexpr DWORD kLockAccess = GENERIC_READ | DELETE;

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

Result<std::optional<HomeLock>> HomeLock::place(const std::filesystem::path& base,
                                                const std::filesystem::path& home) {
  std::filesystem::path path = base / home;
  path += std::wstring(kLockSuffix.begin(), kLockSuffix.end());
  const HANDLE handle = CreateFileW(extended_path(path.wstring()).c_str(), kLockAccess, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::optional<HomeLock>();
    return error_from_code(static_cast<int>(error));
  }
  return std::optional<HomeLock>(HomeLock(reinterpret_cast<std::intptr_t>(handle), std::move(path)));
}

// No sharing here either: the file cannot be renamed, replaced or removed by anyone else while
// it is held, so the name stays that of the file taken.
std::optional<HomeLock> HomeLock::take_free(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(extended_path(path.wstring()).c_str(), kLockAccess, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  HomeLock lock(reinterpret_cast<std::intptr_t>(handle), path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    lock.close();
    return std::nullopt;
  }
  return lock;
}

// The file goes when its last handle, ours, is closed.
void HomeLock::remove() noexcept {
  if (!held()) return;
  FILE_DISPOSITION_INFO dispose{TRUE};
  (void)SetFileInformationByHandle(handle_of(native_), FileDispositionInfo, &dispose, sizeof dispose);
  close();
}

void HomeLock::close() noexcept {
  if (native_ != kNone) CloseHandle(handle_of(native_));
  native_ = kNone;
}

// Only reparse points are told apart here: the temporary directory is the user's own unless TMP
// names a shared one, and our homes carry an access list that lets no other account in.
bool is_our_home(const std::filesystem::path& home) {
  const DWORD attributes = GetFileAttributesW(extended_path(home.wstring()).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

Result<std::vector<std::string>> names_beginning_with(const std::filesystem::path& base,
                                                      std::string_view prefix,
                                                      const std::function<bool()>& over) {
  // The pattern matches short names too, and ignores case: each long name is checked again.
  // GetTempPathW's directory ends with a separator: `/` adds none then.
  const std::wstring pattern = extended_path((base / (to_wide(prefix) + L"*")).wstring());
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::vector<std::string>();
    return error_from_code(static_cast<int>(error));
  }
  std::vector<std::string> names;
  constexpr unsigned kAskEvery = 256;
  unsigned read = 0;
  DWORD error = ERROR_NO_MORE_FILES;
  try {
    for (;;) {
      std::string name = to_utf8(entry.cFileName);
      if (name.starts_with(prefix)) names.push_back(std::move(name));
      if (++read % kAskEvery == 0 && over()) break;
      if (!FindNextFileW(find, &entry)) {
        error = GetLastError();
        break;
      }
    }
  } catch (...) {
    FindClose(find);
    throw;
  }
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return error_from_code(static_cast<int>(error));
  return names;
}

}  // namespace hc::platform
