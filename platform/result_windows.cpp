// Error descriptions from Windows error codes.
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/errno_kind.hpp"
#include "platform/result.hpp"

namespace hc::platform {
namespace {

// Builds a SysError from a Windows code: kind_of picks the shared kind name and text_of fetches
// the system's message as UTF-8. error_from_code joins the two, and last_error and error_from pass
// their codes to it. Generic-category errors hold errno values instead, so error_from sends those
// through errno_kind.
const char* kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return "NotFound";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "PermissionDenied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return "AlreadyExists";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "BrokenPipe";
    case ERROR_INVALID_PARAMETER: return "InvalidInput";
    case ERROR_DIRECTORY: return "NotADirectory";
    case ERROR_DIR_NOT_EMPTY: return "DirectoryNotEmpty";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "StorageFull";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: return "OutOfMemory";
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return "InvalidFilename";
    case ERROR_BAD_EXE_FORMAT: return "ExecFormatError";
    case ERROR_TOO_MANY_OPEN_FILES: return "TooManyOpenFiles";
    default: return "Other";
  }
}

std::string text_of(DWORD code) {
  wchar_t* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // message, hence the cast; LocalFree below releases it. FORMAT_MESSAGE_IGNORE_INSERTS leaves
  // placeholders such as %1 in place, as no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    // The first call only measures. The length given leaves out the terminator, so size counts
    // just the bytes of the text.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr, nullptr);
  }
  if (message != nullptr) LocalFree(message);
  // Trims the ending so that describe can go on in the same line: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "unknown error" : text;
}

}  // namespace

SysError error_from_code(int code) {
  // A code above 0x7FFFFFFF is negative as an int; the cast restores its unsigned value.
  const auto win_code = static_cast<DWORD>(code);
  return SysError{code, kind_of(win_code), text_of(win_code)};
}

SysError last_error() { return error_from_code(static_cast<int>(GetLastError())); }

SysError error_from(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return error_from_code(ec.value());
  if (ec.category() == std::generic_category()) {
    return SysError{ec.value(), errno_kind(ec.value()), ec.message()};
  }
  return SysError{ec.value(), "Other", ec.message()};
}

}  // namespace hc::platform
