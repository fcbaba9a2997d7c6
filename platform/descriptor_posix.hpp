// Descriptors on POSIX: an owning handle and the two loops every user of raw descriptors needs
// (write all of a buffer, read to end of file). Process, file and console code share them.
// Private to platform/; implemented in descriptor_posix.cpp, built on every system but Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/growing_buffer.hpp"
#include "platform/result.hpp"

namespace hc::platform {

// One read's worth: 64 KiB is the default capacity of a Linux pipe, so a single read takes
// everything a full pipe holds, and the buffer is small enough for the stack.
inline constexpr std::size_t kReadChunk = 64 * 1024;

// The least free space a read into a GrowingBuffer is given: small enough that a short output
// stays in one small heap block, large enough that a read seldom stops at the end of the space.
inline constexpr std::size_t kReadRoom = 4 * 1024;

// Owns one descriptor; -1 is the only "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes and forgets the error: for descriptors whose close says nothing we could act on.
  void reset();
  // Closes now and reports the error close gives (a delayed write error, for instance).
  Result<void> close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying on EINTR and waiting for room when the descriptor is
// non-blocking.
Result<void> write_all_fd(int fd, std::string_view bytes);
// Appends what one read returns, retrying on EINTR; false at end of file.
Result<bool> read_some_fd(int fd, std::string& into);
// The same straight into the free space of `into`, with no copy on the way; its free space is
// grown first when less than kReadRoom is left.
Result<bool> read_some_fd(int fd, GrowingBuffer& into);
// Appends everything up to end of file.
Result<void> read_to_end_fd(int fd, std::string& into);

}  // namespace hc::platform
