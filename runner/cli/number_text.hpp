// Unsigned decimals as the command line and the environment settings write them.
#pragma once

#include <cstdint>
#include <string_view>

namespace hc::runner {

struct Number {
  std::uint64_t value = 0;
  std::string_view error;  // empty when the text parsed

  bool ok() const { return error.empty(); }
};

// Unsigned decimal with an optional leading '+', at most `max`, read left to right: the first
// bad character or the first digit that overflows decides the error.
Number parse_number(std::string_view text, std::uint64_t max);

}  // namespace hc::runner
