// Standard output as hux writes its answer to the host. A standard output that was closed when
// hux started is a failure to write, not a place to throw the answer away.
#pragma once

#include <string_view>

#include "platform/result.hpp"

namespace hc::hux {

// Notes whether standard output was open at start-up. main calls it before the platform puts
// the null device on closed descriptors.
void note_standard_output(bool open_at_start);

// Writes all bytes to standard output; fails when it was closed at start-up.
platform::Result<void> write_standard_output(std::string_view bytes);

}  // namespace hc::hux
