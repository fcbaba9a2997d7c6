// GrowingBuffer's mappings on POSIX: anonymous private mappings, grown by the system's remap
// (linux_only.hpp), which moves page tables rather than bytes.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/growing_buffer.hpp"
#include "platform/linux_only.hpp"

namespace hc::platform {
namespace {

std::size_t whole_pages(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

// Pages are committed as the mapping grows (counted against the system's commit limit then),
// and touched first by whoever writes the bytes. There is no separate reservation.
Result<GrowingBuffer::Mapping> GrowingBuffer::map(std::size_t at_least, std::size_t /*reservation*/) {
  const std::size_t size = whole_pages(at_least);
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return last_error();
  return Mapping{static_cast<char*>(base), size, size};
}

Result<void> GrowingBuffer::grow(Mapping& mapping, std::size_t at_least, std::size_t /*used*/,
                                 std::size_t /*reservation*/) {
  const std::size_t size = whole_pages(at_least);
  auto grown = grow_mapping(mapping.base, mapping.reserved, size);
  if (!grown) return grown.error();
  mapping = Mapping{static_cast<char*>(grown.value()), size, size};
  return {};
}

void GrowingBuffer::unmap(Mapping& mapping) noexcept {
  if (mapping.base != nullptr) ::munmap(mapping.base, mapping.reserved);
  mapping = Mapping{};
}

}  // namespace hc::platform
