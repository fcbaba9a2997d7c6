// Child processes on POSIX: started with close-on-exec pipes (start_child, which also makes each
// child end with this process), both outputs drained by one poll() loop. Children may be
// started from several threads at once, so no pipe end may leak into a sibling: a leaked write
// end keeps another worker's read from ever reaching its end.
// Each child leads a process group of its own, which is how its tree is ended. The group is
// only ever signalled while the child is not yet reaped: until then its id cannot be reused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/child_registry.hpp"
#include "platform/child_spec_check.hpp"
#include "platform/console.hpp"
#include "platform/descriptor_posix.hpp"
#include "platform/drain.hpp"
#include "platform/linux_only.hpp"
#include "platform/process.hpp"
#include "platform/startup_environment_posix.hpp"

namespace hc::platform {
namespace {

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The start-up environment without the overridden names, then the overrides: a name given
// twice is read differently by different programs, so it must never appear twice.
std::vector<std::string> child_environment(const ChildSpec& child_spec) {
  std::vector<std::string> entries;
  for (const std::string& entry : startup_environment()) {
    bool overridden = false;
    for (const auto& override_entry : child_spec.environment_overrides) {
      if (entry_name(entry) == override_entry.first) overridden = true;
    }
    if (!overridden) entries.push_back(entry);
  }
  for (const auto& [name, value] : child_spec.environment_overrides) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The exec interface takes mutable pointers but never writes through them.
std::vector<char*> c_array(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Whether the child has ended, without reaping it (its pid and group stay ours).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid != 0;
}

// Milliseconds from now until `when`, rounded up so that a poll never wakes just before it.
int millis_until(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

constexpr const char* kRunEnding = "the run is ending, so no program is started any more";

// The groups of trees we ended while their tool's own process still ran (a time limit,
// fail-fast, an interruption): their processes come back to us as they die, and were not left by
// the tool. By group id, which is the tool's pid; a new tool run with the same pid starts afresh.
struct EndedWhileRunning {
  std::mutex lock;
  std::vector<pid_t> groups;
};

// Never destroyed: an interruption may end the process while other threads still use it.
EndedWhileRunning& ended_while_running() {
  static EndedWhileRunning* const instance = new EndedWhileRunning;
  return *instance;
}

void note_ended_while_running(pid_t group) noexcept {
  EndedWhileRunning& record = ended_while_running();
  const std::lock_guard guard(record.lock);
  if (std::find(record.groups.begin(), record.groups.end(), group) != record.groups.end()) return;
  try {
    record.groups.push_back(group);
  } catch (...) {
    // No memory for one more id: its processes may be named as left; nothing worse.
  }
}

// A new tool run whose pid is an old group's id: its group is a new one.
void forget_ended_while_running(pid_t group) noexcept {
  EndedWhileRunning& record = ended_while_running();
  const std::lock_guard guard(record.lock);
  std::erase(record.groups, group);
}

bool was_ended_while_running(pid_t group) {
  EndedWhileRunning& record = ended_while_running();
  const std::lock_guard guard(record.lock);
  return std::find(record.groups.begin(), record.groups.end(), group) != record.groups.end();
}

// Where the system gives no exit watch, how often draining looks whether the child has ended.
constexpr int kExitCheckMillis = 20;

}  // namespace

struct Child::Impl final : ChildTree {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
  bool registered = false;
  bool reaped = false;
  std::int32_t exit_code = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (pid > 0 && !reaped) {
      end_tree();
      (void)reap();
    }
    if (registered) unregister_child_tree(*this);
  }

  void end_tree() noexcept override {
    if (pid <= 0 || reaped) return;
    if (!has_ended(pid)) note_ended_while_running(pid);
    ::kill(-pid, SIGKILL);
  }

  // A zombie still counts as a member until it is reaped, which the tree's owner does.
  bool is_empty() const noexcept override {
    return pid <= 0 || reaped || (::kill(-pid, 0) != 0 && errno == ESRCH);
  }

  std::uint64_t root_id() const noexcept override { return pid > 0 ? static_cast<std::uint64_t>(pid) : 0; }

  // Waits for the child and reaps it.
  Result<void> reap() {
    // What the child left running in its group goes with it, while the group id is still ours.
    if (registered) {
      unregister_child_tree(*this);
      registered = false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return last_error();
    }
    reaped = true;
    if (WIFEXITED(status)) {
      exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_code = 128 + WTERMSIG(status);
    }
    return {};
  }
};

Result<Child> Child::start(const ChildSpec& child_spec) {
  if (auto prepared = prepare_process(); !prepared) return prepared.error();
  if (auto checked = check_child_spec(child_spec); !checked) return checked.error();

  auto stdin_pipe = make_cloexec_pipe();
  if (!stdin_pipe) return stdin_pipe.error();
  auto stdout_pipe = make_cloexec_pipe();
  if (!stdout_pipe) return stdout_pipe.error();
  auto stderr_pipe = make_cloexec_pipe();
  if (!stderr_pipe) return stderr_pipe.error();

  std::vector<std::string> argv_strings;
  argv_strings.push_back(child_spec.program.native());
  argv_strings.insert(argv_strings.end(), child_spec.arguments.begin(), child_spec.arguments.end());
  std::vector<std::string> env_strings = child_environment(child_spec);
  std::vector<char*> argv = c_array(argv_strings);
  std::vector<char*> envp = c_array(env_strings);

  ChildStart start;
  if (!start.permitted()) return run_ending_error(kRunEnding);
  auto impl = std::make_unique<Impl>();
  ChildStartRequest request;
  request.program = child_spec.program.c_str();
  request.arguments = argv.data();
  request.environment = envp.data();
  request.standard = {stdin_pipe.value().read.get(), stdout_pipe.value().write.get(),
                      stderr_pipe.value().write.get()};
  auto started = start_child(request);
  if (!started) return started.error();
  impl->pid = started.value();
  forget_ended_while_running(impl->pid);
  impl->registered = start.add(*impl);
  if (!impl->registered) {
    return run_ending_error(kRunEnding);
  }

  // The child's ends close here, as the pipes go out of scope; ours move into the child.
  impl->input = std::move(stdin_pipe.value().write);
  impl->output = std::move(stdout_pipe.value().read);
  impl->error = std::move(stderr_pipe.value().read);
  return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<void> Child::write_input(std::string_view bytes) {
  if (!impl_->input.open()) return error_from_code(EBADF);
  return write_all_fd(impl_->input.get(), bytes);
}

void Child::close_input() { impl_->input.reset(); }

void Child::end_tree() { impl_->end_tree(); }

bool Child::ended_with_the_run() const { return impl_->ended_with_the_run(); }

std::uint64_t Child::id() const { return static_cast<std::uint64_t>(impl_->pid); }

namespace {

// One read into `output`; false at end of file (the descriptor is then closed).
Result<bool> read_piece(UniqueFd& fd, CapturedOutput& output) {
  auto more = read_some_fd(fd.get(), output.bytes);
  if (!more) return more.error();
  if (!more.value()) {
    fd.reset();
    output.at_end = true;
    return false;
  }
  output.check_new_piece();
  return true;
}

// Reads what is waiting now, and no more than that, without waiting: whether the output has
// reached its end, every writer gone. A writer still alive, writing or not, leaves it open.
Result<bool> read_what_is_waiting(UniqueFd& fd, CapturedOutput& output) {
  if (!fd.open()) return true;
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) < 0) return last_error();
  int waiting = 0;
  if (::ioctl(fd.get(), FIONREAD, &waiting) < 0) return last_error();
  // What was there; then one read more tells the end (0) from a writer (EAGAIN, or more).
  std::size_t left = static_cast<std::size_t>(waiting);
  for (;;) {
    const std::size_t before = output.bytes.size();
    auto more = read_piece(fd, output);
    if (!more) return more.error().code == EAGAIN ? Result<bool>(false) : Result<bool>(more.error());
    if (!more.value()) return true;
    const std::size_t got = output.bytes.size() - before;
    if (got > left) return false;  // written since: a writer is alive
    left -= got;
  }
}

}  // namespace

Result<ChildOutput> Child::drain(const DrainLimits& limits, std::optional<std::string_view> input) {
  using Do = DrainPolicy::Step::Do;
  // The input is written in the same wait as the outputs are read, as the child takes it: a
  // child that reads its input late, or never, then stalls nothing past a limit.
  std::string_view input_left = input.value_or(std::string_view());
  if (!input || input_left.empty() || !impl_->input.open()) {
    close_input();
  } else if (::fcntl(impl_->input.get(), F_SETFL, ::fcntl(impl_->input.get(), F_GETFL) | O_NONBLOCK) < 0) {
    return last_error();
  }
  DrainPolicy policy(limits, impl_->input.open());
  std::optional<SysError> input_error;
  // Writes what the child's input takes now, without waiting.
  const auto write_input_piece = [&] {
    const ssize_t n = ::write(impl_->input.get(), input_left.data(), input_left.size());
    if (n > 0) {
      input_left.remove_prefix(static_cast<std::size_t>(n));
      if (input_left.empty()) {
        close_input();
        policy.input_written();
      }
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      input_error = last_error();
      policy.input_refused();
    }
  };
  // The child's time starts with its first write, tried here before any wait: time we spend
  // before this point, stopped or not, is none of the child's. Not left for a wait to say the
  // pipe has room: an earlier write may have filled it, and the limit would never start.
  if (policy.writing()) {
    before_first_write();
    write_input_piece();
  }
  policy.input_offered(drain_now());
  std::array<UniqueFd*, 2> fds{&impl_->output, &impl_->error};
  std::array<CapturedOutput, 2> outputs{};
  UniqueFd exit_watch = impl_->reaped ? UniqueFd() : open_exit_watch(impl_->pid);
  for (;;) {
    const auto now = drain_now();
    if (!policy.child_has_ended() && (impl_->reaped || has_ended(impl_->pid))) {
      policy.child_ended(now);
      exit_watch.reset();
    }
    DrainPolicy::Step step = policy.next(now);
    if (step.what == Do::settle) {
      bool at_end = true;
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto ended = read_what_is_waiting(*fds[i], outputs[i]);
        if (!ended) return ended.error();
        at_end = at_end && ended.value();
      }
      step = policy.settled(at_end);
    }
    if (step.what == Do::stop) {
      if (step.end_tree) impl_->end_tree();
      // Input the child left unread when it ended is the caller's to report, as a failed write;
      // not when we ended it: a write after our kill fails of the kill, not of the tool.
      if (!step.end_tree && !input_error && policy.writing() && impl_->input.open() &&
          ::write(impl_->input.get(), input_left.data(), input_left.size()) < 0 && errno != EAGAIN) {
        input_error = last_error();
      }
      ChildOutput output{std::move(outputs[0]).text(), std::move(outputs[1]).text(), step.end, std::nullopt};
      output.input_error = std::move(input_error);
      return output;
    }

    std::array<pollfd, 4> polled{};
    std::array<std::size_t, 4> polled_output{};
    nfds_t count = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      if (!fds[i]->open()) continue;
      polled[count] = pollfd{fds[i]->get(), POLLIN, 0};
      polled_output[count] = i;
      ++count;
    }
    const nfds_t outputs_polled = count;
    const bool writing = policy.writing();
    const nfds_t input_slot = count;
    if (writing) polled[count++] = pollfd{impl_->input.get(), POLLOUT, 0};
    if (exit_watch.open()) polled[count++] = pollfd{exit_watch.get(), POLLIN, 0};
    int timeout = step.wake ? millis_until(*step.wake, now) : -1;
    // Where the system gives no exit watch, look again now and then.
    if (!policy.child_has_ended() && !exit_watch.open()) {
      timeout = timeout < 0 ? kExitCheckMillis : std::min(timeout, kExitCheckMillis);
    }
    if (::poll(polled.data(), count, timeout) < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (writing && polled[input_slot].revents != 0) write_input_piece();
    // POLLHUP and POLLERR are read too: only a read of 0 bytes says the pipe is done.
    for (nfds_t i = 0; i < outputs_polled; ++i) {
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const std::size_t index = polled_output[i];
      auto more = read_piece(*fds[index], outputs[index]);
      if (!more) return more.error();
      if (!more.value()) policy.output_ended(index);
    }
  }
}

Result<std::int32_t> Child::wait() {
  // Only this child's pid, and only once: after reaping, the pid may belong to a new child.
  if (impl_->reaped) return impl_->exit_code;
  // Wait for the end without reaping, so that the group can still be ended safely.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return last_error();
  }
  // What the child left running in its group goes with it, while the group id is still ours.
  // Those processes have come back to us (we are the subreaper): end_left_processes names them.
  impl_->end_tree();
  if (auto reaped = impl_->reap(); !reaped) return reaped.error();
  return impl_->exit_code;
}

namespace {

// Whether the process `pid`, our child, has ended by SIGKILL: what ending a tree does to it.
bool ended_by_kill(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid && info.si_code == CLD_KILLED && info.si_status == SIGKILL;
}

// Whether this process has no child at all, as the kernel tells: a listing of /proc is a
// snapshot that misses a process forked while it is read.
bool has_no_child() {
  siginfo_t any{};
  return ::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// Waits, until `deadline` at most, for `pid` to end.
void wait_for_end(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const UniqueFd watch = open_exit_watch(pid);
  if (!watch.open()) return;  // gone already, or no watch: the next round looks again
  pollfd ended{watch.get(), POLLIN, 0};
  const auto now = std::chrono::steady_clock::now();
  (void)::poll(&ended, 1, std::min(millis_until(deadline, now), kExitCheckMillis));
}

std::atomic<bool (*)(unsigned, std::uint64_t)> listing_hider{nullptr};

// Each round ends every child of ours that is not a tool run's own process: what a tool left
// comes back to us as its parents die, so a chain that keeps re-launching itself is caught at its
// next hop. A process ended with a tree we ended while its tool still ran is not named: that
// was our doing, not the tool's. A zombie ended by SIGKILL otherwise was left in a tool's group
// and ended with its tool run. With `reap`, zombies are reaped as they are found and the sweep
// is done once the kernel says no child is left; without, a round that finds none alive ends it.
LeftProcesses end_left(bool reap, std::chrono::steady_clock::time_point deadline) {
  LeftProcesses left;
  if (has_no_child()) return left;  // the usual case needs no look at every process
  const pid_t self = ::getpid();
  std::vector<pid_t> seen;
  const auto first_sight = [&seen](pid_t pid) {
    if (std::find(seen.begin(), seen.end(), pid) != seen.end()) return false;
    seen.push_back(pid);
    return true;
  };
  for (unsigned round = 0;; ++round) {
    std::vector<pid_t> killed;
    std::vector<std::string> alive;
    auto* const hide = listing_hider.load();
    for (const ProcessEntry& process : list_processes()) {
      if (process.parent != self || is_child_tree_root(static_cast<std::uint64_t>(process.pid))) continue;
      if (hide != nullptr && hide(round, static_cast<std::uint64_t>(process.pid))) continue;
      const bool ours = was_ended_while_running(process.group);
      if (process.zombie) {
        if (first_sight(process.pid) && !ours && ended_by_kill(process.pid))
          left.names.push_back(process.name);
        if (reap) {
          while (::waitpid(process.pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
          }
        }
        continue;
      }
      ::kill(process.pid, SIGKILL);
      // A leader of a group of its own (setsid) takes its group with it.
      if (process.group == process.pid) ::kill(-process.pid, SIGKILL);
      killed.push_back(process.pid);
      if (ours) continue;
      alive.push_back(process.name);
      if (first_sight(process.pid)) left.names.push_back(process.name);
    }
    if (reap ? has_no_child() : killed.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      left.not_ended = std::move(alive);
      break;
    }
    // What was killed ends in a moment; its own children then come back to us for the next round.
    // Nothing killed, yet a child left: one the listing missed, found by the next look, which
    // need not come at once.
    if (!killed.empty()) {
      wait_for_end(killed.front(), deadline);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return left;
}

}  // namespace

LeftProcesses end_left_processes(std::chrono::steady_clock::time_point deadline) {
  return end_left(false, deadline);
}

void set_sweep_listing_hider(bool (*hide)(unsigned round, std::uint64_t id)) { listing_hider.store(hide); }

LeftProcesses end_and_reap_left_processes() {
  return end_left(true, std::chrono::steady_clock::now() + kLeftProcessesBound);
}

Result<void> prepare_process() {
  static std::once_flag once;
  static Result<void> prepared;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    // Whatever a tool starts and leaves comes back to us, not to init, so that it can be ended.
    (void)become_subreaper();
    // Inherited as ignored, SIGCHLD would make finished children vanish unwaited-for.
    ::signal(SIGCHLD, SIG_DFL);
    // A closed standard descriptor would be the next one handed out, and a pipe landing on it
    // would be handed to every child as its stdin, stdout or stderr.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd < 0) {
        prepared = last_error();
        break;
      }
      if (null_fd == fd) continue;
      const bool moved = ::dup2(null_fd, fd) >= 0;
      if (!moved) prepared = last_error();
      ::close(null_fd);
      if (!moved) break;
    }
    startup_environment();
  });
  return prepared;
}

}  // namespace hc::platform
