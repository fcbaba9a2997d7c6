// Thread facts on POSIX; the Linux-only calls behind them are in linux_only.cpp.
#include <string>
#include <thread>

#include "platform/linux_only.hpp"
#include "platform/thread.hpp"

namespace hc::platform {

std::uint64_t current_thread_id() { return kernel_thread_id(); }

void set_current_thread_name(std::string_view name) {
  // Linux keeps 15 bytes; cut at a character boundary so tools show valid text.
  std::size_t length = name.size() < 15 ? name.size() : 15;
  while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  const std::string short_name(name.substr(0, length));
  set_kernel_thread_name(short_name);
}

unsigned logical_processors() {
  if (const unsigned count = affinity_processor_count(); count > 0) return count;
  return std::thread::hardware_concurrency();
}

}  // namespace hc::platform
