// Every call of platform/ that exists on Linux (glibc) and not in POSIX itself, in one place: a
// port to another POSIX system replaces linux_only.cpp and touches nothing else. Private to
// platform/; platform/CMakeLists.txt builds linux_only.cpp wherever it builds the *_posix.cpp
// files.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/descriptor_posix.hpp"
#include "platform/result.hpp"

namespace hc::platform {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose both ends are close-on-exec from the start (pipe2), so no child started by
// another thread in the meantime inherits them.
Result<Pipe> make_cloexec_pipe();

// What start_child() starts: the program, its arguments and environment (each array ends with a
// null pointer), and the three descriptors that become its standard input, output and error.
struct ChildStartRequest {
  const char* program = nullptr;
  char* const* arguments = nullptr;
  char* const* environment = nullptr;
  std::array<int, 3> standard{-1, -1, -1};
};

// Starts the program as the leader of a process group of its own, with the three descriptors as
// its standard streams and every other one closed, SIGPIPE and SIGCHLD at their defaults, no
// signal blocked, and SIGKILL as its parent-death signal: when this process ends (killed outright,
// say), the kernel ends the child too. posix_spawn cannot set that, so this is a vfork-style clone
// of our own, made from one thread that lives as long as the process (the signal follows the
// thread that started the child); the caller waits until the child has exec'd or failed, and the
// child takes no lock and runs no code of a library's (it shares only the waiting thread's
// errno).
// The error is the child's own (ENOENT for a missing program), or the clone's.
Result<pid_t> start_child(const ChildStartRequest& request);

// A descriptor that becomes readable when the child `pid` ends (pidfd_open, Linux 5.3+), so that
// a poll() can wait for the end together with the child's pipes; not open where the system
// has none, and the caller then checks now and then.
UniqueFd open_exit_watch(pid_t pid);

// The kernel's id of the calling thread (gettid), as `top` and debuggers show it.
std::uint64_t kernel_thread_id();

// Names the calling thread for the kernel (pthread_setname_np with two arguments); Linux keeps
// 15 bytes and refuses longer names.
void set_kernel_thread_name(const std::string& name);

// How many processors this process may run on (its affinity mask); 0 when unknown.
unsigned affinity_processor_count();

// Makes the anonymous mapping at `base` of `old_size` bytes `new_size` bytes long (mremap with
// MREMAP_MAYMOVE): the kernel moves its page tables where it cannot grow in place, never its
// bytes. Returns the new base; on failure the old mapping stays as it was.
Result<void*> grow_mapping(void* base, std::size_t old_size, std::size_t new_size);

// Makes this process the one that orphaned descendants come back to (PR_SET_CHILD_SUBREAPER):
// a process a child starts and leaves behind (setsid, a double fork) becomes our own child
// instead of init's, so that it can still be found and ended. False where the system has none.
bool become_subreaper();

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  bool zombie = false;  // ended, not yet reaped
  std::string name;     // the kernel's short name of its program
};
// Every process the system shows (/proc); empty where it cannot be read.
std::vector<ProcessEntry> list_processes();

// Takes an exclusive flock on `fd` without waiting (flock is BSD's, not POSIX's): true when
// taken, false when someone holds it. Unlike fcntl's record locks, a flock belongs to the open
// file, so two descriptors of one process opened apart exclude each other as two processes do.
Result<bool> try_lock_exclusive(int fd);

// The system's text for an errno value (GNU strerror_r, which may return a static string).
std::string errno_text(int code);

}  // namespace hc::platform
