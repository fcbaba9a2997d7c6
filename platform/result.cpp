// The platform-neutral half of error descriptions.
#include "platform/result.hpp"

namespace hc::platform {

std::string SysError::describe() const {
  if (code == 0) return text + " (kind " + kind + ")";
  return text + " (os error " + std::to_string(code) + ", kind " + kind + ")";
}

SysError error_with_text(std::string kind, std::string text) {
  return SysError{0, std::move(kind), std::move(text)};
}

}  // namespace hc::platform
