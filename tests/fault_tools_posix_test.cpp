// Faults that only make sense on POSIX: a tool whose background grandchild keeps the output
// pipes open after the tool itself has gone, and hook_chain writing its report into a pipe
// whose reader has already gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"

#ifndef HOOK_CHAIN_PRODUCT
#error "HOOK_CHAIN_PRODUCT: hook_chain bound to the stand-in tool"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

hc::platform::TempDir make_dir() {
  auto dir = hc::platform::TempDir::create("fault-tools-posix-test-");
  if (!dir) throw std::runtime_error("no temporary directory: " + dir.error().describe());
  return std::move(dir).value();
}

// Every path under `dir`, for a failure message.
std::string listing(const fs::path& dir) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    text += "\n  " + it->path().string();
  }
  return text;
}

// Whether the process `pid` has ended or ends within a generous bound, waiting on its end.
bool ends_soon(pid_t pid) {
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (watch < 0) return errno == ESRCH;
  pollfd ended{watch, POLLIN, 0};
  const int ready = ::poll(&ended, 1, 60'000);
  ::close(watch);
  return ready == 1;
}

// The tool prints a line and exits at once; its background grandchild keeps both output pipes
// and would print its own line only after reading one from a FIFO that nobody writes. The run
// ends after the grace with the leak failure, the tool's line and exit code come with it, and
// the grandchild is gone.
TEST(FaultToolsPosix, AGrandchildHoldingTheOutputPipesIsEndedAfterTheGrace) {
  const hc::platform::TempDir dir = make_dir();
  const fs::path fifo = dir.path() / "never-written";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

  hc::driver::ToolRun run;
  run.program = "/bin/sh";
  run.arguments = {"-c", R"({ read line < "$1"; echo "grandchild $line"; } & echo "tool $!"; exit 3)", "sh",
                   fifo.string()};
  run.spawn_message = "failed to spawn sh";
  run.wait_message = "failed to wait on sh";
  run.limits = hc::runner::ToolRunLimits{std::chrono::milliseconds(200), std::nullopt};

  std::optional<hc::driver::ToolRunFailure> failure;
  try {
    (void)hc::driver::run_tool(run);
  } catch (const hc::driver::ToolRunFailure& stop) {
    failure = stop;
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->report(), "-c exited, but a process it started still holds its output open");
  EXPECT_EQ(failure->so_far().exit_code, 3);
  const std::string_view out = failure->so_far().stdout_text;
  ASSERT_TRUE(out.starts_with("tool ") && out.ends_with("\n")) << out;
  EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(std::string(out.substr(5)))))) << "the grandchild lives on";
}

struct Spawned {
  int status = -1;  // as waitpid gives it
  std::string err;
};

// Starts `program` with `arguments` and the environment plus `overrides`, its standard output
// the write end `out`, with SIGPIPE at its default so that only the program's own handling can
// save it. Returns its wait status and standard error.
Spawned spawn_with_stdout(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& overrides, int out) {
  std::array<int, 2> err_pipe{};
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return {};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& override_entry : overrides) {
      const std::string name = override_entry.substr(0, override_entry.find('=') + 1);
      if (text.rfind(name, 0) == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(text);
  }
  env_strings.insert(env_strings.end(), overrides.begin(), overrides.end());
  std::vector<char*> argv_pointers;
  for (std::string& s : argv_strings) argv_pointers.push_back(s.data());
  argv_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  for (std::string& s : env_strings) env_pointers.push_back(s.data());
  env_pointers.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv_pointers.data(),
                               env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(err_pipe[1]);
  Spawned spawned;
  if (rc != 0) {
    ::close(err_pipe[0]);
    spawned.err = "posix_spawn: " + std::string(std::strerror(rc));
    return spawned;
  }
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(err_pipe[0], buffer.data(), buffer.size());
    if (n > 0) {
      spawned.err.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(err_pipe[0]);
  while (::waitpid(pid, &spawned.status, 0) < 0 && errno == EINTR) {
  }
  return spawned;
}

TEST(FaultToolsPosix, AStandardOutputWithoutAReaderIsAnIoErrorNeverASignal) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"pretty run", {}},
      {"terse run", {"-q"}},
      {"one thread", {"--test-threads", "1"}},
      {"json run", {"-Z", "unstable-options", "--format", "json"}},
      {"junit run", {"-Z", "unstable-options", "--format", "junit"}},
      {"listing", {"--list"}},
      {"help", {"--help"}},
  };
  const std::string expected_err =
      "error: io error when listing tests: " + hc::platform::error_from_code(EPIPE).describe() + "\n";
  for (const Row& row : rows) {
    const hc::platform::TempDir temp = make_dir();
    std::array<int, 2> out_pipe{};
    ASSERT_EQ(::pipe2(out_pipe.data(), O_CLOEXEC), 0);
    ::close(out_pipe[0]);  // the reader is gone before the program starts
    const Spawned spawned = spawn_with_stdout(
        HOOK_CHAIN_PRODUCT, row.arguments, {"TMPDIR=" + temp.path().string(), "HOOK_CHAIN_DEV_BUILD=1"},
        out_pipe[1]);
    ::close(out_pipe[1]);

    ASSERT_FALSE(WIFSIGNALED(spawned.status)) << row.name << ": ended by signal " << WTERMSIG(spawned.status);
    ASSERT_TRUE(WIFEXITED(spawned.status)) << row.name << ": " << spawned.err;
    EXPECT_EQ(WEXITSTATUS(spawned.status), 101) << row.name;
    EXPECT_EQ(spawned.err, expected_err) << row.name;
    EXPECT_TRUE(fs::is_empty(temp.path())) << row.name << ": a case home was left in " << temp.path();
  }
}

// Every pid fault_hux's hanging tools wrote into `dir` belongs to a process that is gone.
void expect_hung_tools_gone(const fs::path& dir, const char* name) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const pid_t pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    EXPECT_TRUE(ends_soon(pid)) << name << ": tool process " << pid << " lives on";
  }
}

TEST(FaultToolsPosix, SigchldIgnoredOnEntryStillPassesEveryCase) {
  const hc::platform::TempDir temp = make_dir();
  hc::test::ProgramRun run = hc::test::run_program(
      "/bin/sh", {"-c", "trap '' CHLD; exec \"$0\" -q", HOOK_CHAIN_PRODUCT}, {}, temp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("7 passed; 0 failed"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// hook-check fails every case that runs it, hook-idle never ends: the run stops at the first
// failure and ends right after its report, with every abandoned tool ended and no home left.
TEST(FaultToolsPosix, FailFastEndsTheAbandonedToolRunsAndRemovesTheirHomes) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir pids = make_dir();
  hc::test::ProgramRun run = hc::test::run_program(
      HOOK_CHAIN_FAULTY, {"-Z", "unstable-options", "--fail-fast", "--test-threads", "7"},
      {{"HOOK_CHAIN_DEV_BUILD", "1"},
       {"HOOK_CHAIN_FAULT", "check-exit-1,idle-hang"},
       {"HOOK_CHAIN_FAULT_PIDS", pids.path().string()}},
      temp.path());
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("FAILED"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(temp.path())) << "a case home was left in " << temp.path();
  expect_hung_tools_gone(pids.path(), "fail-fast");
}

// A signal in mid-run, once a hook-idle is known to hang: every tool ended, every home removed,
// one line saying so, status 128 + the signal.
TEST(FaultToolsPosix, AnInterruptedRunEndsItsToolsAndRemovesItsHomes) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const std::string name = "signal " + std::to_string(signal_number);
    const hc::platform::TempDir temp = make_dir();
    const hc::platform::TempDir pids = make_dir();
    const fs::path fifo = pids.path().parent_path() / (pids.path().filename().string() + ".fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    auto started = hc::platform::Child::start(
        {HOOK_CHAIN_FAULTY,
         {"--test-threads", "7"},
         {{"HOOK_CHAIN_FAULT", "idle-hang"},
          {"HOOK_CHAIN_FAULT_PIDS", pids.path().string()},
          {"HOOK_CHAIN_FAULT_FIFO", fifo.string()},
          {"TMPDIR", temp.path().string()}}});
    ASSERT_TRUE(started.ok()) << started.error().describe();
    hc::platform::Child& child = started.value();
    {
      // Opening waits until a hanging tool opens the other end: the run is under way.
      std::ifstream running(fifo);
      std::string pid;
      ASSERT_TRUE(std::getline(running, pid)) << name;
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(child.id()), signal_number), 0);
    auto output = child.drain();
    auto status = child.wait();
    fs::remove(fifo);
    ASSERT_TRUE(output.ok() && status.ok()) << name;
    EXPECT_EQ(status.value(), 128 + signal_number) << name;
    const std::string_view err = output.value().err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << name << ": " << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << name << ": " << err;
    EXPECT_TRUE(fs::is_empty(temp.path())) << name << ": left behind: " << listing(temp.path());
    expect_hung_tools_gone(pids.path(), name.c_str());
  }
}

}  // namespace
