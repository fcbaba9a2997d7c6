// A byte buffer for output of any size that keeps each byte where it was first written: small
// contents live on the heap, and past a limit the bytes move once into a mapping of address
// space that grows in place (Linux: mremap moves page tables, never bytes; Windows: address space
// reserved up front, committed as it fills). Each page is written once, by whoever fills it:
// on the machines we measure on, touching fresh memory costs more than the pipe it comes from.
// Implemented in growing_buffer.cpp (shared) with growing_buffer_posix.cpp and
// growing_buffer_windows.cpp; platform/CMakeLists.txt builds the _windows file for Windows and
// the _posix file everywhere else.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

// Where growth changes its way. The defaults suit a tool's output; tests make them small to
// cross every boundary with little data.
struct GrowthSteps {
  // Contents up to this size stay on the heap: most outputs are a few hundred bytes, and a
  // mapping costs system calls.
  std::size_t heap_limit = 64 * 1024;
  // The first mapping's size; later ones double.
  std::size_t first_mapping = 1024 * 1024;
  // Where the system reserves address space before committing it (Windows): how much a
  // mapping reserves at once. When it is full, a larger reservation takes the bytes over.
  std::size_t reservation = std::size_t{4} << 30;
};

class GrowingBuffer {
 public:
  GrowingBuffer() noexcept = default;
  explicit GrowingBuffer(GrowthSteps steps) noexcept : steps_(steps) {}
  // A deep copy; throws std::bad_alloc when there is no memory for it, as std::string does.
  GrowingBuffer(const GrowingBuffer& other);
  GrowingBuffer& operator=(const GrowingBuffer& other);
  GrowingBuffer(GrowingBuffer&& other) noexcept;
  GrowingBuffer& operator=(GrowingBuffer&& other) noexcept;
  ~GrowingBuffer();

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  // Whether the bytes have moved to a mapping.
  bool mapped() const noexcept { return mapping_.base != nullptr; }

  // All of the free space after the contents, at least `at_least` bytes of it, for the caller
  // to write into and then count with added(). Growing past the heap limit moves the contents
  // once; after that they never move bytes again (but may change address). Kind
  // "OutOfMemory" when there is no memory or address space for it; the contents stay.
  Result<std::span<char>> room(std::size_t at_least);
  // Counts `count` bytes written at the start of the last room() as contents.
  void added(std::size_t count) noexcept { size_ += count; }
  // Copies `bytes` to the end.
  Result<void> append(std::string_view bytes);

 private:
  // A span of address space of `reserved` bytes, of which the first `committed` are usable.
  struct Mapping {
    char* base = nullptr;
    std::size_t committed = 0;
    std::size_t reserved = 0;
  };
  // The system's part (growing_buffer_posix.cpp, growing_buffer_windows.cpp). map() gives at
  // least `at_least` committed bytes; grow() makes at least `at_least` committed, keeping the
  // first `used` bytes (base may change); unmap() gives everything back. Their errors are the
  // system's; room() reports them as a want of memory.
  static Result<Mapping> map(std::size_t at_least, std::size_t reservation);
  static Result<void> grow(Mapping& mapping, std::size_t at_least, std::size_t used, std::size_t reservation);
  static void unmap(Mapping& mapping) noexcept;

  void release() noexcept;

  GrowthSteps steps_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Mapping mapping_;  // base is null while the contents are on the heap
};

}  // namespace hc::platform
