// Error descriptions from errno values.
#include <cerrno>
#include <cstring>

#include "platform/result.hpp"

namespace hc::platform {
namespace {

const char* kind_of(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EPIPE: return "BrokenPipe";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case ENOMEM: return "OutOfMemory";
    case EAGAIN: return "WouldBlock";
    case ENAMETOOLONG: return "InvalidFilename";
    case ETIMEDOUT: return "TimedOut";
    case ENOEXEC: return "ExecFormatError";
    case EMFILE:
    case ENFILE: return "TooManyOpenFiles";
    default: return "Other";
  }
}

std::string text_of(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

SysError error_from_code(int code) { return SysError{code, kind_of(code), text_of(code)}; }

SysError last_error() { return error_from_code(errno); }

SysError error_from(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return error_from_code(ec.value());
  }
  return SysError{ec.value(), "Other", ec.message()};
}

}  // namespace hc::platform
