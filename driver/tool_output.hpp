// The result of one tool run.
#pragma once

#include <cstdint>

#include "platform/output_text.hpp"

namespace hc::driver {

struct ToolOutput {
  std::int32_t exit_code = 0;
  // Standard output, UTF-8 with U+FFFD for invalid sequences; valid output keeps the buffer it
  // was read into.
  platform::OutputText stdout_text;
  platform::OutputText stderr_text;  // standard error, decoded the same way
};

}  // namespace hc::driver
