// Temporary directories on Windows: a random name under the system's temporary directory,
// created with CreateDirectoryW, which unlike std::filesystem fails when the name is taken.
// Removal is our own: the standard library's follows junctions and directory links out of the
// tree (it never reports one), and clearing read-only attributes through them would reach
// outside too.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/home_lock.hpp"
#include "platform/path_error.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

// bcrypt.dll is not a known DLL: loaded by name it would be searched for beside the program
// first, where anyone who can write there could plant one. Ask for the system's copy only.
using GenRandom = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
GenRandom system_gen_random() {
  static const GenRandom gen_random = [] {
    HMODULE bcrypt = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return bcrypt == nullptr ? nullptr
                             : reinterpret_cast<GenRandom>(
                                   reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")));
  }();
  return gen_random;
}

// 64 random bits as 16 hex digits: names stay short (deep paths in a home come close to the
// old 260-character limit) and, with creation failing on a taken name, unique.
Result<std::wstring> random_hex_name() {
  constexpr ULONG kUseSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
  const GenRandom gen_random = system_gen_random();
  if (gen_random == nullptr) return last_error();
  std::array<std::uint8_t, 8> bytes{};
  if (gen_random(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), kUseSystemPreferredRng) < 0) {
    return error_with_text("Other", "the system's random number generator failed");
  }
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring name;
  for (const std::uint8_t byte : bytes) {
    name.push_back(digits[byte >> 4]);
    name.push_back(digits[byte & 0xF]);
  }
  return name;
}

// GetTempPath2W (newer systems) gives SYSTEM its own C:\Windows\SystemTemp instead of the
// shared C:\Windows\Temp; older systems only have GetTempPathW.
Result<std::wstring> system_temp_directory() {
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const TempPathFunction get_temp_path2 = reinterpret_cast<TempPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  std::array<wchar_t, MAX_PATH + 1> buffer{};
  const DWORD length = get_temp_path2 != nullptr
                           ? get_temp_path2(static_cast<DWORD>(buffer.size()), buffer.data())
                           : GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length > buffer.size()) return last_error();
  // TMP may be relative; the tool must get a home that does not depend on its working directory.
  Result<std::filesystem::path> full = full_path(buffer.data());
  if (!full) return full.error();
  return full.value().wstring();
}

// Deletes one file, link or empty directory through a handle on the entry itself
// (FILE_FLAG_OPEN_REPARSE_POINT), so that nothing a link points to is touched. Prefers POSIX
// semantics, under which the name goes at once even while another program holds the file open;
// where the system lacks them, clears the entry's own read-only attribute and asks again.
// FileDispositionInfoEx (Windows 10 1607 on), which mingw's headers hide behind a version test.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

DWORD delete_entry(const std::wstring& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                 FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  DWORD error = ERROR_SUCCESS;
  if (!SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) {
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain))
      error = GetLastError();
  }
  CloseHandle(handle);
  return error;
}

// Deletes every entry of the directory at `path` that is not a real subdirectory (links and
// junctions included, as links), until it meets a real subdirectory, whose name it appends to
// `path`. Returns ERROR_SUCCESS with `path` unchanged when nothing else is left, or the error.
DWORD delete_until_subdirectory(std::wstring& path) {
  WIN32_FIND_DATAW entry{};
  const HANDLE find =
      FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  DWORD failure = ERROR_SUCCESS;
  std::wstring subdirectory;
  do {
    const std::wstring_view name(entry.cFileName);
    if (name == L"." || name == L"..") continue;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      subdirectory = name;
      break;
    }
    if (const DWORD error = delete_entry(path + L"\\" + entry.cFileName); error != ERROR_SUCCESS)
      failure = error;
  } while (FindNextFileW(find, &entry));
  if (subdirectory.empty() && failure == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) {
    failure = GetLastError();
  }
  FindClose(find);
  if (failure != ERROR_SUCCESS) return failure;
  if (!subdirectory.empty()) path += L"\\" + subdirectory;
  return ERROR_SUCCESS;
}

}  // namespace

// Windows gives the path as UTF-16, which converts unless a name in it holds an unpaired
// surrogate: the system allows that in a name, and such a home could not be given to the tool.
std::optional<std::string> temp_directory_problem() {
  const Result<std::wstring> base = system_temp_directory();
  // A directory that cannot be had at all is create()'s to report, with its error.
  if (!base || is_valid_utf16(base.value())) return std::nullopt;
  // GetTempPathW's order: the first of these that is set names the directory.
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    if (GetEnvironmentVariableW(name, nullptr, 0) == 0) continue;
    return to_utf8(name) +
           " names a directory that is not valid UTF-16, so no case home made in it could be "
           "given to the tool";
  }
  return std::string(
      "the temporary directory is not valid UTF-16, so no case home made in it could be given "
      "to the tool");
}

Result<TempDir> TempDir::create(std::string_view prefix, std::filesystem::path* tried) {
  Result<std::wstring> base = system_temp_directory();
  if (!base) return base.error();
  const std::filesystem::path base_path(base.value());
  if (tried != nullptr) *tried = base_path;
  return create_below(base_path, prefix, Access::private_to_user, true);
}

namespace {

// The access list of a private directory, as SDDL: full control for the current user, SYSTEM and
// Administrators (as a profile's own folders have it), inherited by everything made inside,
// and nothing inherited from the temporary directory, which other accounts may share (P).
// What POSIX gets from mkdtemp's 0700.
Result<std::wstring> private_directory_sddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_error();
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool got = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD token_error = GetLastError();
  CloseHandle(token);
  if (!got) return error_from_code(static_cast<int>(token_error));
  wchar_t* user = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user))
    return last_error();
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(user) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  LocalFree(user);
  return sddl;
}

// CreateDirectoryW with the private access list, or with none of its own (empty `sddl`): then
// the directory gets the entries its parent passes on, as any directory made there does.
BOOL make_directory(const std::filesystem::path& path, const std::wstring& sddl) {
  if (sddl.empty()) return CreateDirectoryW(path.c_str(), nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return FALSE;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const BOOL made = CreateDirectoryW(path.c_str(), &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return made;
}

}  // namespace

Result<std::filesystem::path> TempDir::make_below(const std::filesystem::path& base_path,
                                                  std::string_view prefix, Access access) {
  const std::filesystem::path prefix_path = path_from_utf8(prefix);
  const Result<std::wstring> sddl =
      access == Access::private_to_user ? private_directory_sddl() : Result<std::wstring>(std::wstring());
  if (!sddl) return sddl.error();
  for (int attempt = 0; attempt < 16; ++attempt) {
    Result<std::wstring> name = random_hex_name();
    if (!name) return name.error();
    std::filesystem::path candidate = base_path / (prefix_path.wstring() + name.value());
    if (make_directory(candidate, sddl.value())) return candidate;
    if (const DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS) {
      return path_error(static_cast<int>(error), candidate);
    }
  }
  return error_with_text("AlreadyExists", "no unused temporary directory name was found");
}

// The lock first: the directory's name is free for us only once its lock is ours.
Result<LockedDir> TempDir::make_locked_below(const std::filesystem::path& base_path,
                                             std::string_view prefix) {
  const std::filesystem::path prefix_path = path_from_utf8(prefix);
  const Result<std::wstring> sddl = private_directory_sddl();
  if (!sddl) return sddl.error();
  for (int attempt = 0; attempt < 16; ++attempt) {
    Result<std::wstring> name = random_hex_name();
    if (!name) return name.error();
    const std::filesystem::path home = prefix_path.wstring() + name.value();
    Result<std::optional<HomeLock>> placed = HomeLock::place(base_path, home);
    if (!placed) return placed.error();
    if (!placed.value()) continue;
    HomeLock lock = std::move(*placed.value());
    std::filesystem::path candidate = base_path / home;
    if (make_directory(candidate, sddl.value())) return LockedDir{std::move(candidate), std::move(lock)};
    const DWORD error = GetLastError();
    lock.remove();
    if (error != ERROR_ALREADY_EXISTS) return path_error(static_cast<int>(error), candidate);
  }
  return error_with_text("AlreadyExists", "no unused temporary directory name was found");
}

// Depth first by path, as on POSIX: descend into the first real subdirectory, delete a
// directory once it is empty, go back up and read its parent again.
Result<void> remove_tree(const std::filesystem::path& root) {
  try {
    std::wstring top = extended_path(root.wstring());
    while (top.size() > 7 && (top.back() == L'\\' || top.back() == L'/')) top.pop_back();
    // The root itself may be a link: then only the link goes.
    const DWORD attributes = GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
      return error_from_code(static_cast<int>(error));
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if (const DWORD error = delete_entry(top); error != ERROR_SUCCESS)
        return error_from_code(static_cast<int>(error));
      return {};
    }
    std::wstring path = top;
    for (;;) {
      const std::size_t length = path.size();
      if (const DWORD error = delete_until_subdirectory(path); error != ERROR_SUCCESS) {
        return error_from_code(static_cast<int>(error));
      }
      if (path.size() != length) continue;
      if (const DWORD error = delete_entry(path); error != ERROR_SUCCESS)
        return error_from_code(static_cast<int>(error));
      if (path.size() == top.size()) return {};
      path.resize(path.rfind(L'\\'));
    }
  } catch (const std::bad_alloc&) {
    return error_from_code(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// Links, junctions and every other reparse point are skipped: making links needs a privilege
// most users lack, and following one would copy what lies outside the tree.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  try {
    const std::wstring source = extended_path(from.wstring());
    const std::wstring target = extended_path(to.wstring());
    if (!CreateDirectoryW(target.c_str(), nullptr)) return path_error(static_cast<int>(GetLastError()), to);
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileExW((source + L"\\*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return path_error(static_cast<int>(GetLastError()), from);
    Result<void> result;
    do {
      const std::wstring name(entry.cFileName);
      if (name == L"." || name == L"..") continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      const std::wstring inner_source = source + L"\\" + name;
      const std::wstring inner_target = target + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result = copy_tree(std::filesystem::path(inner_source), std::filesystem::path(inner_target));
      } else if (!CopyFileW(inner_source.c_str(), inner_target.c_str(), TRUE)) {
        result = path_error(static_cast<int>(GetLastError()), std::filesystem::path(inner_source));
      }
    } while (result.ok() && FindNextFileW(find, &entry));
    const DWORD last = GetLastError();
    FindClose(find);
    if (result.ok() && last != ERROR_NO_MORE_FILES) return error_from_code(static_cast<int>(last));
    return result;
  } catch (const std::bad_alloc&) {
    return error_from_code(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// No flag: a directory is moved only within its volume, never over an existing name (that
// flag is for files), and a link is moved as the link.
Result<void> rename_directory(const std::filesystem::path& from, const std::filesystem::path& to) {
  try {
    if (!MoveFileExW(extended_path(from.wstring()).c_str(), extended_path(to.wstring()).c_str(), 0))
      return error_from_code(static_cast<int>(GetLastError()));
    return {};
  } catch (const std::bad_alloc&) {
    return error_from_code(ERROR_NOT_ENOUGH_MEMORY);
  }
}

RenameError rename_error_kind(int code) {
  switch (code) {
    // A file or directory in the tree that another program (a scanner, an indexer, a shell whose
    // current directory is inside) holds open without sharing deletion.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return RenameError::passing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return RenameError::target_taken;
    default: return RenameError::final;
  }
}

bool is_passing_removal_error(int code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_DIR_NOT_EMPTY;
}

}  // namespace hc::platform
