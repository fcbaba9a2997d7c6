// The text that -h and --help print.
#pragma once

#include <string>
#include <string_view>

namespace hc::runner {

// The whole help, ending in a line break. `program` is the program's name as invoked.
std::string help_text(std::string_view program);

}  // namespace hc::runner
