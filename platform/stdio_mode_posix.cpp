// POSIX streams carry bytes unchanged already.
#include "platform/stdio_mode.hpp"

namespace hc::platform {

void set_binary_stdio() {}

}  // namespace hc::platform
