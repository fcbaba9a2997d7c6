// Linux-only calls behind plain functions; see linux_only.hpp.
#include "platform/linux_only.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace hc::platform {

Result<Pipe> make_cloexec_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return last_error();
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int add_close_from(posix_spawn_file_actions_t* actions, int lowest) {
  return posix_spawn_file_actions_addclosefrom_np(actions, lowest);
}

UniqueFd open_exit_watch(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

std::uint64_t kernel_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

void set_kernel_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

unsigned affinity_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

Result<void*> grow_mapping(void* base, std::size_t old_size, std::size_t new_size) {
  void* grown = ::mremap(base, old_size, new_size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return last_error();
  return grown;
}

bool become_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::ifstream stat_file("/proc/" + std::string(name) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;  // gone meanwhile
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses itself.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry process;
    process.pid = static_cast<pid_t>(std::stol(stat.substr(0, open)));
    process.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    long group = 0;
    if (!(rest >> state >> parent >> group)) continue;
    process.zombie = state == 'Z' || state == 'X';
    process.parent = static_cast<pid_t>(parent);
    process.group = static_cast<pid_t>(group);
    processes.push_back(std::move(process));
  }
  ::closedir(proc);
  return processes;
}

Result<bool> try_lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return last_error();
  }
}

std::string errno_text(int code) {
  char buffer[256] = {};
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace hc::platform
