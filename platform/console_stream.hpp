// The raw write of one standard stream, per platform (console_posix.cpp, console_windows.cpp);
// console.cpp puts the freeze around it. Private to platform/.
#pragma once

#include <string_view>

#include "platform/console.hpp"

namespace hc::platform {

Result<void> write_stream(Stream stream, std::string_view bytes);

}  // namespace hc::platform
