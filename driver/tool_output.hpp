// The result of one tool run.
#pragma once

#include <cstdint>
#include <string>

namespace hc::driver {

struct ToolOutput {
  std::int32_t exit_code = 0;
  std::string stdout_text;  // standard output, UTF-8 with U+FFFD for invalid sequences
  std::string stderr_text;  // standard error, decoded the same way
};

}  // namespace hc::driver
