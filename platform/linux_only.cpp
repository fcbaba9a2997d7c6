// Linux-only calls behind plain functions; see linux_only.hpp.
#include "platform/linux_only.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

// glibc's own name for clone(). The thread sanitizer's wrapper of clone() takes every clone for
// a fork and resets its bookkeeping in the child, which here shares our memory: that would
// corrupt the parent's. This name is not wrapped.
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);

namespace hc::platform {

Result<Pipe> make_cloexec_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return last_error();
  // pipe2 puts the read end at index 0 and the write end at index 1; from here each UniqueFd owns
  // its end.
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

// What the started child reads, and the one thing it writes back: the vfork-style clone shares
// our memory, and the calling thread waits until the child has exec'd or ended.
struct ChildStartWork {
  // Plain copies of the request: the child calls nothing, not even an inline accessor, that a
  // sanitizer may have instrumented.
  const char* program;
  char* const* arguments;
  char* const* environment;
  int standard[3];
  pid_t parent;   // this process, which the child checks it still has
  int error = 0;  // set by the child when it fails before its exec
};

// The kernel's own sigaction record: the child uses no libc wrapper that a sanitizer or the
// thread library might intercept.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

// The child's side, until its exec. It shares our memory and runs on a stack of its own while
// other threads go on, so it calls the kernel directly, takes no lock and is not instrumented:
// a sanitizer's bookkeeping would be the waiting thread's.
__attribute__((no_sanitize("address", "thread", "undefined"))) int run_started_child(void* argument) {
  auto* work = static_cast<ChildStartWork*>(argument);
  const unsigned long empty_mask = 0;
  // Set first, then check: a parent that died before it was set is no longer the parent.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) goto failed;
  if (::syscall(SYS_getppid) != work->parent) ::syscall(SYS_exit, 127);
  if (::syscall(SYS_setpgid, 0, 0) != 0) goto failed;
  // Handlers are ours and must not run in the child; ignored signals stay ignored across exec,
  // as whoever started us set them, but SIGPIPE, which we ignore for ourselves (and SIGCHLD,
  // should a caller's start leave it ignored).
  for (int number = 1; number < 65; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    KernelSigaction current{};
    if (::syscall(SYS_rt_sigaction, number, nullptr, &current, sizeof(unsigned long)) != 0) continue;
    const bool ignored = current.handler == reinterpret_cast<void*>(SIG_IGN);
    const bool by_default = current.handler == reinterpret_cast<void*>(SIG_DFL);
    if (by_default || (ignored && number != SIGPIPE && number != SIGCHLD)) continue;
    KernelSigaction reset{};
    if (::syscall(SYS_rt_sigaction, number, &reset, nullptr, sizeof(unsigned long)) != 0) goto failed;
  }
  for (int target = 0; target < 3; ++target) {
    const int from = work->standard[target];
    // A descriptor already in place only loses its close-on-exec.
    const long moved =
        from == target ? ::syscall(SYS_fcntl, from, F_SETFD, 0) : ::syscall(SYS_dup3, from, target, 0);
    if (moved < 0) goto failed;
  }
  // Every pipe of ours is close-on-exec already; this also covers one that slipped through.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    rlimit limit{};
    if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) limit.rlim_cur = 1024;
    const rlim_t last = limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) ::syscall(SYS_close, static_cast<int>(fd));
  }
  // The caller's thread blocked every signal for the clone; the tool starts with none blocked.
  if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty_mask, nullptr, sizeof empty_mask) != 0) goto failed;
  ::syscall(SYS_execve, work->program, work->arguments, work->environment);
failed:
  work->error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

// What one start gave: the child's pid, or the error number. Plain, so that the thread that
// starts children needs no memory of its own to say how a start went.
struct StartOutcome {
  pid_t pid = -1;
  int error = 0;
};

// start_child's work, in the calling thread.
StartOutcome start_child_here(const ChildStartRequest& request) noexcept {
  // Enough for the child's few calls; it is ours again once the clone returns.
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack =
      ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return {-1, errno};
  // No handler of ours may run in the child while it shares our memory: every signal waits
  // until the clone is done (the child unblocks them just before its exec).
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  ChildStartWork work{request.program,
                      request.arguments,
                      request.environment,
                      {request.standard[0], request.standard[1], request.standard[2]},
                      ::getpid()};
  const pid_t pid = ::__clone(run_started_child, static_cast<char*>(stack) + kStackSize,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &work);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::munmap(stack, kStackSize);
  if (pid < 0) return {-1, clone_error};
  if (work.error != 0) {
    // It ended before its exec: reaped here, since no one else knows of it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, work.error};
  }
  return {pid, 0};
}

Result<pid_t> result_of(const StartOutcome& outcome) {
  if (outcome.error != 0) return error_from_code(outcome.error);
  return outcome.pid;
}

// The thread every child is started from. The parent-death signal follows the thread that
// started the child, not the process: a child started by a worker would be killed when that
// worker ends, though the process lives on and still waits for it. This thread lives as long as
// the process, so its children end with the process alone.
struct Starter {
  std::mutex calls;  // one start at a time
  std::mutex lock;
  std::condition_variable changed;
  const ChildStartRequest* request = nullptr;
  std::optional<StartOutcome> answer;
  bool running = false;
};

// Never destroyed: the thread uses it until the process ends.
Starter& starter() {
  static Starter* const instance = new Starter;
  return *instance;
}

[[noreturn]] void serve_starts(Starter& s) {
  // Signals sent to the process go to the other threads; a fault of this thread's own (SIGSEGV,
  // SIGBUS, ...) still reaches the crash output.
  sigset_t asynchronous;
  sigfillset(&asynchronous);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&asynchronous, fault);
  pthread_sigmask(SIG_SETMASK, &asynchronous, nullptr);
  std::unique_lock guard(s.lock);
  for (;;) {
    s.changed.wait(guard, [&s] { return s.request != nullptr; });
    const ChildStartRequest* request = s.request;
    guard.unlock();
    const StartOutcome started = start_child_here(*request);
    guard.lock();
    s.answer = started;
    s.request = nullptr;
    s.changed.notify_all();
  }
}

}  // namespace

Result<pid_t> start_child(const ChildStartRequest& request) {
  Starter& s = starter();
  static std::once_flag once;
  std::call_once(once, [&s] {
    try {
      std::thread(serve_starts, std::ref(s)).detach();
      s.running = true;
    } catch (const std::system_error&) {
      // No thread to be had: each child is started by its caller's thread, and ends with it.
    }
  });
  if (!s.running) return result_of(start_child_here(request));
  const std::lock_guard one_at_a_time(s.calls);
  std::unique_lock guard(s.lock);
  s.answer.reset();
  s.request = &request;
  s.changed.notify_all();
  s.changed.wait(guard, [&s] { return s.answer.has_value(); });
  return result_of(*s.answer);
}

UniqueFd open_exit_watch(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

std::uint64_t kernel_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

void set_kernel_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

unsigned affinity_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The call also fails when the kernel's mask is larger than
  // cpu_set_t, and the count is then unknown.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

Result<void*> grow_mapping(void* base, std::size_t old_size, std::size_t new_size) {
  void* grown = ::mremap(base, old_size, new_size, MREMAP_MAYMOVE);
  // mremap reports failure as MAP_FAILED, which is not null, so a null check would miss it.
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
    // /proc also holds entries such as "self" and "meminfo"; only all-digit names are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::ifstream stat_file("/proc/" + std::string(name) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;  // gone meanwhile
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses itself.
    const std::size_t open = stat.find('(');
    // Searching from the end finds the parenthesis that closes the name: "42 (a) b) S 1 42" gives
    // open 3 and close 8, so the name is "a) b", the parent 1 and the group 42.
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry process;
    // stol stops at the space before the parenthesis.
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
  // The entries were read one after another, so a listed process may have ended by now.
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
  // The text must be taken from the returned pointer, since buffer may be left unused.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace hc::platform
