// The shared descriptor loops of POSIX platform code.
#include "platform/descriptor_posix.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace hc::platform {

// close(2) is not retried on EINTR: on Linux the descriptor is gone either way.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

Result<void> write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A descriptor someone else made non-blocking (a shared standard output): wait until it
      // can take more rather than lose the rest.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return last_error();
        continue;
      }
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<bool> read_some_fd(int fd, std::string& into) {
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) return last_error();
  }
}

Result<bool> read_some_fd(int fd, GrowingBuffer& into) {
  auto room = into.room(kReadRoom);
  if (!room) return room.error();
  for (;;) {
    const ssize_t n = ::read(fd, room.value().data(), room.value().size());
    if (n > 0) {
      into.added(static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) return last_error();
  }
}

Result<void> read_to_end_fd(int fd, std::string& into) {
  for (;;) {
    auto more = read_some_fd(fd, into);
    if (!more) return more.error();
    if (!more.value()) return {};
  }
}

}  // namespace hc::platform
