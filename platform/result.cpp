// The platform-neutral half of error descriptions.
#include "platform/result.hpp"

#include <cerrno>

#include "platform/errno_kind.hpp"

namespace hc::platform {

// Names errno values with the kinds both systems share, and makes and prints SysError values. An
// error made by error_with_text or run_ending_error carries code 0. That zero decides how describe
// prints an error and whether is_run_ending can accept it.
const char* errno_kind(int code) {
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

std::string SysError::describe() const {
  // With no system code the number is left out: kind "Other" and text "no tool" give "no tool
  // (kind Other)".
  if (code == 0) return text + " (kind " + kind + ")";
  return text + " (os error " + std::to_string(code) + ", kind " + kind + ")";
}

SysError error_with_text(std::string kind, std::string text) {
  return SysError{0, std::move(kind), std::move(text)};
}

SysError run_ending_error(std::string text) {
  return error_with_text(std::string(kRunEndingKind), std::move(text));
}

// The code is checked too, so an error with a nonzero code never passes for a run ending.
bool is_run_ending(const SysError& error) { return error.code == 0 && error.kind == kRunEndingKind; }

}  // namespace hc::platform
