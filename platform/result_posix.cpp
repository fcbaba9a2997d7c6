// Error descriptions from errno values.
#include <cerrno>

#include "platform/errno_kind.hpp"
#include "platform/linux_only.hpp"
#include "platform/result.hpp"

namespace hc::platform {

// Pairs an errno value with its kind and text; last_error must be called before anything else can
// change errno.
SysError error_from_code(int code) { return SysError{code, errno_kind(code), errno_text(code)}; }

SysError last_error() { return error_from_code(errno); }

SysError error_from(const std::error_code& ec) {
  // On POSIX both standard categories number their errors as errno does.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return error_from_code(ec.value());
  }
  return SysError{ec.value(), "Other", ec.message()};
}

}  // namespace hc::platform
