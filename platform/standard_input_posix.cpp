// Standard input and the standard descriptors on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/descriptor_posix.hpp"
#include "platform/standard_input.hpp"

namespace hc::platform {

Result<std::string> read_standard_input() {
  std::string bytes;
  if (auto read = read_to_end_fd(STDIN_FILENO, bytes); !read) {
    if (read.error().code == EBADF) return std::string();  // no standard input at all
    return read.error();
  }
  return bytes;
}

bool standard_stream_is_open(Stream stream) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

}  // namespace hc::platform
