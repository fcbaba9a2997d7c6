// Standard input and the standard descriptors on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/standard_input.hpp"

namespace hc::platform {

Result<std::string> read_standard_input() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) break;  // no standard input at all
      return last_error();
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

bool standard_stream_is_open(Stream stream) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

}  // namespace hc::platform
