// Standard streams on POSIX, written with write(2) so that a failure is seen at once.
#include <unistd.h>

#include "platform/console.hpp"
#include "platform/console_stream.hpp"
#include "platform/descriptor_posix.hpp"

namespace hc::platform {

Result<void> write_stream(Stream stream, std::string_view bytes) {
  return write_all_fd(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool enable_terminal_colors() { return true; }

// A terminal takes colour sequences as it is: nothing was changed.
void restore_terminal_mode() noexcept {}

}  // namespace hc::platform
