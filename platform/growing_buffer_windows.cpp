// GrowingBuffer's mappings on Windows: address space reserved in one piece, pages committed as
// the contents grow. Should the reservation fill up, a larger one takes the bytes over: the one
// case where they are copied again, and by then rare (the first reservation is gigabytes).
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/growing_buffer.hpp"

namespace hc::platform {
namespace {

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

const SYSTEM_INFO& system_info() {
  static const SYSTEM_INFO info = [] {
    SYSTEM_INFO i{};
    GetSystemInfo(&i);
    return i;
  }();
  return info;
}

std::size_t whole_pages(std::size_t bytes) { return round_up(bytes, system_info().dwPageSize); }

Result<void> commit(char* base, std::size_t from, std::size_t to) {
  if (to <= from) return {};
  if (VirtualAlloc(base + from, to - from, MEM_COMMIT, PAGE_READWRITE) == nullptr) return last_error();
  return {};
}

}  // namespace

Result<GrowingBuffer::Mapping> GrowingBuffer::map(std::size_t at_least, std::size_t reservation) {
  const std::size_t committed = whole_pages(at_least);
  const std::size_t reserved =
      round_up(std::max(committed, reservation), system_info().dwAllocationGranularity);
  void* base = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
  if (base == nullptr) return last_error();
  Mapping mapping{static_cast<char*>(base), 0, reserved};
  if (auto done = commit(mapping.base, 0, committed); !done) {
    unmap(mapping);
    return done.error();
  }
  mapping.committed = committed;
  return mapping;
}

Result<void> GrowingBuffer::grow(Mapping& mapping, std::size_t at_least, std::size_t used,
                                 std::size_t reservation) {
  const std::size_t size = whole_pages(at_least);
  if (size <= mapping.reserved) {
    if (auto done = commit(mapping.base, mapping.committed, size); !done) return done.error();
    mapping.committed = size;
    return {};
  }
  // Reservations double, so that a stream far past the first one moves only a few times.
  auto larger = map(size, std::max(reservation, 2 * mapping.reserved));
  if (!larger) return larger.error();
  std::memcpy(larger.value().base, mapping.base, used);
  unmap(mapping);
  mapping = larger.value();
  return {};
}

void GrowingBuffer::unmap(Mapping& mapping) noexcept {
  if (mapping.base != nullptr) VirtualFree(mapping.base, 0, MEM_RELEASE);
  mapping = Mapping{};
}

}  // namespace hc::platform
