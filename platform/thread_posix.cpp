// Thread facts on Linux.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/thread.hpp"

namespace hc::platform {

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

void set_current_thread_name(std::string_view name) {
  // Linux keeps 15 bytes; cut at a character boundary so tools show valid text.
  std::size_t length = name.size() < 15 ? name.size() : 15;
  while (length > 0 && length < name.size() &&
         (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  const std::string short_name(name.substr(0, length));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

unsigned logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace hc::platform
