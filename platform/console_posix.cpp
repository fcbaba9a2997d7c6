// Standard streams on POSIX, written with write(2) so that a failure is seen at once.
#include <errno.h>
#include <unistd.h>

#include "platform/console.hpp"

namespace hc::platform {

Result<void> write_all(Stream stream, std::string_view bytes) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool enable_terminal_colors() { return true; }

}  // namespace hc::platform
