// Error descriptions from errno values.
#include <cerrno>
#include <cstring>

#include "platform/errno_kind.hpp"
#include "platform/result.hpp"

namespace hc::platform {
namespace {


std::string text_of(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

SysError error_from_code(int code) { return SysError{code, errno_kind(code), text_of(code)}; }

SysError last_error() { return error_from_code(errno); }

SysError error_from(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return error_from_code(ec.value());
  }
  return SysError{ec.value(), "Other", ec.message()};
}

}  // namespace hc::platform
