// Handles on Windows: an owning handle and the two loops every user of raw handles needs
// (write all of a buffer, read to the end). Process, file and console code share them.
// Private to platform/; implemented in handle_windows.cpp, built only for Windows.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/growing_buffer.hpp"
#include "platform/result.hpp"

namespace hc::platform {

// One read's worth, as on POSIX: 64 KiB takes what a pipe holds in one go and fits the stack.
inline constexpr DWORD kReadChunk = 64 * 1024;
// The least free space a read into a GrowingBuffer is given: a short output stays in one small
// heap block, and a read seldom stops at the end of the space.
inline constexpr std::size_t kReadRoom = 4 * 1024;
// The most one ReadFile into a GrowingBuffer is asked for: its count is 32 bits, and a pipe's
// read returns what the pipe holds anyway.
inline constexpr DWORD kReadLimit = 1024 * 1024;
// The most one WriteFile is asked to take. Its count is 32 bits, and a synchronous write to a
// pipe locks the whole buffer in memory at once, which older systems refuse for large buffers
// (ERROR_NOT_ENOUGH_MEMORY); 1 MiB is far from both.
inline constexpr DWORD kWriteChunk = 1024 * 1024;

// Owns one handle. Windows has two "none" values (null from most calls, INVALID_HANDLE_VALUE
// from CreateFileW); both become null here, the only sentinel the rest of the code checks.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool open() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Writes all of `bytes`, at most kWriteChunk at a time.
Result<void> write_all_handle(HANDLE handle, std::string_view bytes);

// How the end of the data shows. A file's end is a successful read of 0 bytes; a pipe's end is
// ERROR_BROKEN_PIPE, and a 0-byte read there is a 0-byte write by the other side.
enum class DataEnd { file, pipe };

// Appends everything up to the end.
Result<void> read_to_end_handle(HANDLE handle, std::string& into, DataEnd end);
// The same straight into the free space of `into`, with no copy on the way: each read gets at
// least kReadRoom and at most kReadLimit bytes of it.
Result<void> read_to_end_handle(HANDLE handle, GrowingBuffer& into, DataEnd end);
// One such read; false at the end.
Result<bool> read_some_handle(HANDLE handle, GrowingBuffer& into, DataEnd end);

// Wraps one synchronous request on a handle (every helper above takes one). Windows serializes
// the requests of a handle opened without FILE_FLAG_OVERLAPPED, so a second one waits for the
// first; in test builds (HC_CHECK_SYNC_IO) a second request while one is under way stops the
// program with a message, because wine would let it pass. Elsewhere it costs nothing.
class SyncRequest {
 public:
  explicit SyncRequest(HANDLE handle);
  ~SyncRequest();
  SyncRequest(const SyncRequest&) = delete;
  SyncRequest& operator=(const SyncRequest&) = delete;

 private:
  [[maybe_unused]] HANDLE handle_;
};

}  // namespace hc::platform
