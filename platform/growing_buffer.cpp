// The platform-neutral half of GrowingBuffer: the heap stage, the move to a mapping, copies.
#include "platform/growing_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace hc::platform {
namespace {

constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max() / 2;

SysError no_room(std::size_t bytes) {
  return error_with_text("OutOfMemory", "no memory for a buffer of " + std::to_string(bytes) + " bytes");
}

// Any refusal of a mapping whose arguments we made is a want of memory or address space (too
// large a size shows as "invalid argument"); the system's code and text stay.
SysError refused(SysError error, std::size_t bytes) {
  error.kind = "OutOfMemory";
  error.text = "no room for a buffer of " + std::to_string(bytes) + " bytes: " + error.text;
  return error;
}

}  // namespace

GrowingBuffer::GrowingBuffer(const GrowingBuffer& other) : steps_(other.steps_) {
  if (!append(other.view())) throw std::bad_alloc();
}

GrowingBuffer& GrowingBuffer::operator=(const GrowingBuffer& other) {
  if (this != &other) *this = GrowingBuffer(other);
  return *this;
}

GrowingBuffer::GrowingBuffer(GrowingBuffer&& other) noexcept
    : steps_(other.steps_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapping_(std::exchange(other.mapping_, Mapping{})) {}

GrowingBuffer& GrowingBuffer::operator=(GrowingBuffer&& other) noexcept {
  if (this != &other) {
    release();
    steps_ = other.steps_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapping_ = std::exchange(other.mapping_, Mapping{});
  }
  return *this;
}

GrowingBuffer::~GrowingBuffer() { release(); }

void GrowingBuffer::release() noexcept {
  if (mapped()) {
    unmap(mapping_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Result<std::span<char>> GrowingBuffer::room(std::size_t at_least) {
  if (capacity_ - size_ >= at_least) return std::span<char>(data_ + size_, capacity_ - size_);
  if (at_least > kMaxSize - size_) return no_room(size_ + at_least);
  const std::size_t need = size_ + at_least;
  const std::size_t doubled = std::min(kMaxSize, std::max(need, 2 * capacity_));
  if (mapped()) {
    // Doubling keeps the number of grows small; when that much is refused, what is needed
    // may still fit.
    if (auto grown = grow(mapping_, doubled, size_, steps_.reservation); !grown) {
      if (auto exact = grow(mapping_, need, size_, steps_.reservation); !exact)
        return refused(exact.error(), need);
    }
    data_ = mapping_.base;
    capacity_ = mapping_.committed;
  } else if (need <= steps_.heap_limit) {
    const std::size_t size = std::min(steps_.heap_limit, doubled);
    void* moved = std::realloc(data_, size);
    if (moved == nullptr) return no_room(size);
    data_ = static_cast<char*>(moved);
    capacity_ = size;
  } else {
    // The one move of the contents: from the heap into a mapping that grows in place.
    auto mapping = map(std::max(need, steps_.first_mapping), steps_.reservation);
    if (!mapping) return refused(mapping.error(), std::max(need, steps_.first_mapping));
    if (size_ > 0) std::memcpy(mapping.value().base, data_, size_);
    std::free(data_);
    mapping_ = mapping.value();
    data_ = mapping_.base;
    capacity_ = mapping_.committed;
  }
  return std::span<char>(data_ + size_, capacity_ - size_);
}

Result<void> GrowingBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto space = room(bytes.size());
  if (!space) return space.error();
  std::memcpy(space.value().data(), bytes.data(), bytes.size());
  added(bytes.size());
  return {};
}

}  // namespace hc::platform
