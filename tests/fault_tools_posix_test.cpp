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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"
#include "tests/stopped_drain.hpp"
#include "tests/test_support.hpp"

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
  run.limits = hc::case_api::ToolRunLimits{std::chrono::milliseconds(200), std::nullopt};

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
  EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(std::string(out.substr(5))))))
      << "the grandchild lives on";
}

// /bin/sh running `script` as a tool run, with `limits`.
hc::driver::ToolRun shell_run(const std::string& script, hc::case_api::ToolRunLimits limits) {
  hc::driver::ToolRun run;
  run.program = "/bin/sh";
  run.arguments = {"-c", script};
  run.spawn_message = "failed to spawn sh";
  run.wait_message = "failed to wait on sh";
  run.limits = limits;
  return run;
}

// The report of the failure a tool run ends with; empty when it passes.
std::string failure_of(const hc::driver::ToolRun& run, hc::driver::ToolOutput* output = nullptr) {
  try {
    hc::driver::ToolOutput result = hc::driver::run_tool(run);
    if (output != nullptr) *output = std::move(result);
    return "";
  } catch (const hc::case_api::CaseFailure& failure) {
    return failure.report();
  }
}

// Keeps both processors busy while it lives, so that hook_chain reads late.
class BusyThreads {
 public:
  BusyThreads() {
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load()) {
        }
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The leak verdict is about the tool: a helper that let go of the output before the grace ran
// out is no leak, with no grace at all and however late hook_chain reads; one that holds it is.
TEST(FaultToolsPosix, OnlyAWriterStillAliveHoldsTheOutputOpen) {
  const hc::platform::TempDir dir = make_dir();
  const fs::path fifo = dir.path() / "never-written";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const BusyThreads load;
  const hc::case_api::ToolRunLimits no_grace{std::chrono::milliseconds(0), std::nullopt};
  for (int i = 0; i < 20; ++i) {
    // The helper, a program of its own started without the output, says it is running; the
    // tool ends only then, and the helper waits on. A FIFO of each run's own: an earlier
    // helper that has not yet closed a shared one would let this tool go before its helper.
    const fs::path closed = dir.path() / ("closed-" + std::to_string(i));
    ASSERT_EQ(::mkfifo(closed.c_str(), 0600), 0) << std::strerror(errno);
    hc::driver::ToolOutput output;
    const std::string script = "sh -c 'echo > \"$0\"; read x < \"$1\"' '" + closed.string() + "' '" +
                               fifo.string() + "' </dev/null >/dev/null 2>&1 & read y < '" + closed.string() +
                               "'; echo done";
    EXPECT_EQ(failure_of(shell_run(script, no_grace), &output), "") << "run " << i;
    EXPECT_EQ(output.stdout_text, "done\n") << "run " << i;
  }
  // Held: the helper keeps the output; it is ended with the run.
  std::string report;
  pid_t helper = -1;
  try {
    (void)hc::driver::run_tool(shell_run("{ read x < '" + fifo.string() + "'; } & echo $!", no_grace));
  } catch (const hc::driver::ToolRunFailure& failure) {
    report = failure.report();
    helper = static_cast<pid_t>(std::stol(std::string(failure.so_far().stdout_text)));
  }
  EXPECT_EQ(report, "-c exited, but a process it started still holds its output open");
  EXPECT_TRUE(helper > 0 && ends_soon(helper));
}

// A process the tool leaves in its group, holding none of its output, changes nothing in the
// run's verdict but ends with the run, not later: at the end of the whole program would be too
// late for a run of many cases.
TEST(FaultToolsPosix, AProcessLeftInTheToolsGroupEndsWithItsRun) {
  hc::driver::ToolOutput output;
  EXPECT_EQ(failure_of(shell_run("sleep 600 </dev/null >/dev/null 2>&1 & echo $!", {}), &output), "");
  EXPECT_EQ(output.exit_code, 0);
  const pid_t left = static_cast<pid_t>(std::stol(std::string(std::string_view(output.stdout_text))));
  ASSERT_GT(left, 0);
  EXPECT_TRUE(ends_soon(left)) << "the process the tool left lives on";
  // It came back to us (the test is the subreaper, as hook_chain is): ours to end and reap.
  ::kill(left, SIGKILL);
  while (::waitpid(left, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// With HOOK_CHAIN_LEAK_TIMEOUT=0 an honest tool passes every case, on a busy machine too.
TEST(FaultToolsPosix, NoGraceStillPassesAnHonestTool) {
  const BusyThreads load;
  for (int i = 0; i < 10; ++i) {
    const hc::platform::TempDir temp = make_dir();
    const hc::test::ProgramRun run =
        hc::test::run_program(HOOK_CHAIN_PRODUCT, {"-q"}, {{"HOOK_CHAIN_LEAK_TIMEOUT", "0"}}, temp.path());
    EXPECT_EQ(run.status, 0) << "run " << i << "\n" << run.out << run.err;
  }
}

// Starts `script` and waits for its shell to end, without reaping it: draining then starts as
// a hook_chain that was stopped meanwhile would resume.
hc::platform::Child ended_child(const std::string& script) {
  auto started = hc::platform::Child::start({"/bin/sh", {"-c", script}, {}});
  if (!started) throw std::runtime_error(started.error().describe());
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(started.value().id()), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  return std::move(started).value();
}

// A limit that passed while hook_chain was not looking (each look at the clock an hour after
// the one before) judges the tool by its own clock: one that had ended is judged on its end and
// output, and a helper still holding the output is the leak, not the time limit.
TEST(FaultToolsPosix, ALimitPassedAfterTheToolEndedJudgesItsEnd) {
  const hc::test::DrainStops late(hc::test::late_clock);
  hc::platform::DrainLimits past;
  past.time_limit = std::chrono::milliseconds(1);
  past.leak_grace = std::chrono::milliseconds(0);

  hc::platform::Child honest = ended_child("echo done; exit 0");
  auto drained = honest.drain(past);
  ASSERT_TRUE(drained.ok()) << drained.error().describe();
  EXPECT_EQ(drained.value().end, hc::platform::ChildOutput::End::finished);
  EXPECT_EQ(drained.value().out.str(), "done\n");
  EXPECT_EQ(honest.wait().value(), 0);

  hc::platform::Child leaky = ended_child("sleep 30 & echo $!; exit 0");
  auto held = leaky.drain(past);
  ASSERT_TRUE(held.ok()) << held.error().describe();
  EXPECT_EQ(held.value().end, hc::platform::ChildOutput::End::output_held_open);
  const pid_t helper = static_cast<pid_t>(std::stol(held.value().out.str()));
  EXPECT_TRUE(ends_soon(helper));
}

// The input is written as the tool takes it: a tool that takes none of a large input is still
// ended at its limit, and one that answers before it reads is not deadlocked.
TEST(FaultToolsPosix, TheInputIsWrittenInsideTheLimits) {
  hc::driver::ToolRun ignoring =
      shell_run("exec sleep 30", {std::chrono::milliseconds(1000), std::chrono::milliseconds(300)});
  ignoring.input.assign(1024 * 1024, 'x');
  EXPECT_EQ(failure_of(ignoring), "-c did not finish within 300 ms");

  hc::driver::ToolRun answering =
      shell_run("head -c 1048576 /dev/zero; wc -c", {std::chrono::milliseconds(1000), std::nullopt});
  answering.input.assign(1024 * 1024, 'x');
  hc::driver::ToolOutput output;
  EXPECT_EQ(failure_of(answering, &output), "");
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text.size(), 1024U * 1024U + 8U);
  EXPECT_TRUE(output.stdout_text.ends_with("1048576\n")) << output.stdout_text.substr(1024 * 1024);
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
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv_pointers.data(), env_pointers.data());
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
    const Spawned spawned =
        spawn_with_stdout(HOOK_CHAIN_PRODUCT, row.arguments,
                          {"TMPDIR=" + temp.path().string(), "HOOK_CHAIN_DEV_BUILD=1"}, out_pipe[1]);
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

// A home in a directory whose name is not text could not be given to the tool, nor could a kept
// case be named: the run stops before any case, and says which setting named it. A relative
// setting is text, but the path the run would use takes the working directory's name in front.
TEST(FaultToolsPosix, ATemporaryDirectoryThatIsNotTextStopsTheRunBeforeAnyCase) {
  struct Row {
    const char* name;
    std::string temp;  // TMPDIR, in the working directory; empty: one of its own elsewhere
    bool absolute;     // TMPDIR given as an absolute path
    std::string keep;  // HOOK_CHAIN_KEEP_FAILED; empty: unset
    std::string message;
  };
  const std::string relative = "`, relative to a working directory whose name is not ";
  const Row rows[] = {
      {"not text itself", "homes-\xFF", true, "",
       "TMPDIR is not valid UTF-8, so no case home made in it could be given to the tool"},
      {"relative temporary directory", "homes", false, "",
       "TMPDIR is `homes" + relative + "valid UTF-8, so no case home made in it could be given to the tool"},
      {"relative keep directory", "", false, "kept",
       "HOOK_CHAIN_KEEP_FAILED is `kept" + relative + "text, should name a directory."},
  };
  const fs::path working = fs::current_path();
  for (const Row& row : rows) {
    const hc::platform::TempDir temp = make_dir();
    const fs::path odd = temp.path() / "work-\xFF";
    fs::create_directory(odd);
    fs::create_directory(odd / "homes");
    fs::create_directory(odd / "homes-\xFF");
    // An absolute temporary directory of its own for the keep row: only the keep setting is odd.
    const hc::platform::TempDir homes = make_dir();
    const std::vector<std::pair<std::string, std::string>> keep =
        row.keep.empty()
            ? std::vector<std::pair<std::string, std::string>>{}
            : std::vector<std::pair<std::string, std::string>>{{"HOOK_CHAIN_KEEP_FAILED", row.keep}};
    fs::current_path(odd);
    const fs::path tmpdir = row.temp.empty() ? homes.path()
                            : row.absolute   ? odd / row.temp
                                             : fs::path(row.temp);
    hc::test::ProgramRun run = hc::test::run_program(HOOK_CHAIN_PRODUCT, {}, keep, tmpdir);
    fs::current_path(working);
    EXPECT_EQ(run.status, 101) << row.name << "\n" << run.out << run.err;
    EXPECT_EQ(run.out, "") << row.name;
    EXPECT_NE(run.err.find("\n" + row.message), std::string::npos) << row.name << "\n" << run.err;
    EXPECT_TRUE(fs::is_empty(odd / "homes")) << row.name;
    EXPECT_TRUE(fs::is_empty(odd / "homes-\xFF")) << row.name;
    EXPECT_FALSE(fs::exists(odd / "kept")) << row.name;
    EXPECT_TRUE(fs::is_empty(homes.path())) << row.name;
  }
}

// Started with standard input closed and no descriptor to spare, hook_chain cannot put /dev/null
// in its place, where a pipe to a tool would land next: it says so and runs no case.
TEST(FaultToolsPosix, AClosedStandardDescriptorThatCannotBeFilledStopsTheRunBeforeAnyCase) {
  const hc::platform::TempDir temp = make_dir();
  hc::test::ProgramRun run = hc::test::run_program(
      "/bin/sh", {"-c", "exec 0<&-; ulimit -n 0; exec \"$0\"", HOOK_CHAIN_PRODUCT}, {}, temp.path());
  // A program that needs the dynamic loader (the sanitizer builds) cannot even start so.
  if (run.err.find("error while loading shared libraries") != std::string::npos) {
    GTEST_SKIP() << "the program is linked dynamically: " << run.err;
  }
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("a closed standard input, output or error could not be given /dev/null: "),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_empty(temp.path()));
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
  EXPECT_TRUE(hc::test::nothing_left(temp.path())) << "a case home was left in " << temp.path();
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
    auto started = hc::platform::Child::start({HOOK_CHAIN_FAULTY,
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
    EXPECT_TRUE(hc::test::nothing_left(temp.path())) << name << ": left behind: " << listing(temp.path());
    expect_hung_tools_gone(pids.path(), name.c_str());
  }
}

// A signal that comes before anything of the run is ready (the program sends it itself, first
// thing in main) waits for the thread that takes it: the run ends as an interrupted one, with
// the one line, never by the signal's default action with nothing cleaned. hook-idle hangs, so
// only the interruption ends the run; the time limit ends a hang if it is never taken.
TEST(FaultToolsPosix, ASignalInTheFirstMomentsIsTakenAsAnInterruption) {
  struct Signal {
    int number;
    const char* name;
  };
  for (const auto& [number, name] : {Signal{SIGINT, "SIGINT"}, Signal{SIGTERM, "SIGTERM"},
                                     Signal{SIGHUP, "SIGHUP"}, Signal{SIGQUIT, "SIGQUIT"}}) {
    const hc::platform::TempDir temp = make_dir();
    const hc::test::ProgramRun run =
        hc::test::run_program(HOOK_CHAIN_INTERRUPT_FAULTS, {"--test-threads", "7"},
                              {{"HOOK_CHAIN_INTERRUPT_FIRST", name},
                               {"HOOK_CHAIN_FAULT", "idle-hang"},
                               {"HOOK_CHAIN_TOOL_TIMEOUT", "60000"}},
                              temp.path());
    EXPECT_EQ(run.status, 128 + number) << name << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "error: the run was interrupted (" + std::string(name) +
                           "); its tool runs were ended and its case homes removed\n")
        << name;
    EXPECT_TRUE(hc::test::nothing_left(temp.path())) << name << ": left behind: " << listing(temp.path());
  }
}

// A series interrupted in its third repetition ends as a run does: the one line, the tools
// ended and the homes removed, and no summary of a series that did not finish.
TEST(FaultToolsPosix, AnInterruptedSeriesEndsWithTheOneLine) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir pids = make_dir();
  const hc::platform::TempDir counter = make_dir();
  const fs::path fifo = pids.path().parent_path() / (pids.path().filename().string() + ".fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  auto started =
      hc::platform::Child::start({HOOK_CHAIN_FAULTY,
                                  {"--test-threads", "1", "hook_idle_sets_idle_ready", "--exact"},
                                  {{"HOOK_CHAIN_REPEAT", "1000"},
                                   {"HOOK_CHAIN_FAULT", "idle-hang"},
                                   {"HOOK_CHAIN_FAULT_COUNTER", (counter.path() / "count").string()},
                                   {"HOOK_CHAIN_FAULT_ON", "3"},
                                   {"HOOK_CHAIN_FAULT_PIDS", pids.path().string()},
                                   {"HOOK_CHAIN_FAULT_FIFO", fifo.string()},
                                   {"TMPDIR", temp.path().string()}}});
  ASSERT_TRUE(started.ok()) << started.error().describe();
  hc::platform::Child& child = started.value();
  {
    std::ifstream running(fifo);
    std::string pid;
    ASSERT_TRUE(std::getline(running, pid));
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(child.id()), SIGINT), 0);
  auto output = child.drain();
  auto status = child.wait();
  fs::remove(fifo);
  ASSERT_TRUE(output.ok() && status.ok());
  EXPECT_EQ(status.value(), 128 + SIGINT);
  const std::string out = output.value().out.str();
  const std::string_view err = output.value().err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
  EXPECT_NE(out.find("repetition 2: ok"), std::string::npos) << out;
  EXPECT_EQ(out.find("repetition 3"), std::string::npos) << out;
  EXPECT_EQ(out.find("test result"), std::string::npos) << out;
  EXPECT_TRUE(hc::test::nothing_left(temp.path())) << "left behind: " << listing(temp.path());
  expect_hung_tools_gone(pids.path(), "series");
}

// The four signals stay blocked in every thread of hook_chain, which takes them with sigwait; a
// tool must not inherit that mask, or it could not be interrupted itself.
TEST(FaultToolsPosix, ToolsStartWithNoSignalBlocked) {
  const hc::platform::TempDir temp = make_dir();
  for (const char* threads : {"1", "7"}) {
    const hc::test::ProgramRun run =
        hc::test::run_program(HOOK_CHAIN_FAULTY, {"-q", "--test-threads", threads},
                              {{"HOOK_CHAIN_FAULT", "check-blocked-signals"}}, temp.path());
    EXPECT_EQ(run.status, 0) << threads << " threads\n" << run.out << run.err;
    EXPECT_NE(run.out.find("7 passed; 0 failed"), std::string::npos) << run.out;
  }
}

// Started under nohup (SIGHUP ignored), hook_chain keeps ignoring it: the terminal closing ends
// nothing, and a later SIGTERM still interrupts the run.
TEST(FaultToolsPosix, ASignalIgnoredAtStartStaysIgnored) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir fifos = make_dir();
  const fs::path fifo = fifos.path() / "hanging";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  auto started =
      hc::platform::Child::start({"/bin/sh",
                                  {"-c", "trap '' HUP; exec \"$0\" --test-threads 7", HOOK_CHAIN_FAULTY},
                                  {{"HOOK_CHAIN_FAULT", "idle-hang"},
                                   {"HOOK_CHAIN_FAULT_FIFO", fifo.string()},
                                   {"TMPDIR", temp.path().string()}}});
  ASSERT_TRUE(started.ok()) << started.error().describe();
  hc::platform::Child& child = started.value();
  {
    // A hook-idle hangs: the run is under way, its signals taken.
    std::ifstream running(fifo);
    std::string pid;
    ASSERT_TRUE(std::getline(running, pid));
  }
  const auto pid = static_cast<pid_t>(child.id());
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto output = child.drain();
  auto status = child.wait();
  ASSERT_TRUE(output.ok() && status.ok());
  EXPECT_EQ(status.value(), 128 + SIGTERM);
  EXPECT_EQ(
      output.value().err.str(),
      "error: the run was interrupted (SIGTERM); its tool runs were ended and its case homes removed\n");
  EXPECT_TRUE(hc::test::nothing_left(temp.path())) << listing(temp.path());
}

// The run's tool runs are ended for good (as fail-fast or an interruption ends them) while a
// case sits between two of its tool runs: the next one is refused, never started with nothing
// left to end it. Its tool would hang, and the run with it.
TEST(FaultToolsPosix, NoToolRunStartsOnceTheRunsAreEnded) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir pids = make_dir();
  auto started = hc::platform::Child::start({HOOK_CHAIN_KEEP_FAULTS,
                                             {"--test-threads", "1"},
                                             {{"HOOK_CHAIN_FAULT", "idle-hang"},
                                              {"HOOK_CHAIN_END_RUNS_BEFORE", "hook-idle"},
                                              {"HOOK_CHAIN_FAULT_PIDS", pids.path().string()},
                                              {"TMPDIR", temp.path().string()}}});
  ASSERT_TRUE(started.ok()) << started.error().describe();
  hc::platform::DrainLimits bound;
  bound.time_limit = std::chrono::minutes(2);
  auto output = started.value().drain(bound);
  auto status = started.value().wait();
  ASSERT_TRUE(output.ok() && status.ok());
  EXPECT_EQ(output.value().end, hc::platform::ChildOutput::End::finished) << "the run hung";
  EXPECT_EQ(status.value(), 101);
  const std::string out = output.value().out.str();
  EXPECT_NE(out.find("failed to spawn hook-idle: "), std::string::npos) << out;
  std::error_code ec;
  for (const auto& hung : fs::directory_iterator(pids.path(), ec)) {
    ADD_FAILURE() << "a hook-idle started after the end: " << hung.path().filename();
    ::kill(static_cast<pid_t>(std::stol(hung.path().filename().string())), SIGKILL);
  }
  EXPECT_TRUE(hc::test::nothing_left(temp.path())) << listing(temp.path());
}

// The pids of the processes whose environment holds `entry` ("NAME=value"), from /proc.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream environ_file(process.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ_file, variable, '\0');) {
      if (variable == entry) {
        pids.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return pids;
}

// Reads lines from the FIFO `fd` into `lines` until it holds `count`, waiting on the FIFO, for
// at most a minute without a line. False when none came in that time.
bool wait_for_lines(int fd, std::size_t count, std::string& lines) {
  while (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) < count) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 60'000) != 1) return false;
    std::array<char, 512> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) lines.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return true;
}

// What an interrupted report must not say when the tool is honest: a failure, or a summary
// other than the one of a run that ended before the interruption. Empty when it says neither.
std::string untruth_in(const std::string& report) {
  for (const char* failure :
       {"FAILED", "failures:", "\"event\": \"failed\"", "\"event\": \"timeout\"", "<failure"}) {
    if (report.find(failure) != std::string::npos)
      return std::string("it reports a failure (") + failure + ")";
  }
  if (report.find("test result:") != std::string::npos &&
      report.find("test result: ok. 7 passed; 0 failed") == std::string::npos) {
    return "its summary is not that of the whole run";
  }
  if (report.find("{ \"type\": \"suite\", \"event\": \"ok\"") != std::string::npos &&
      report.find("\"passed\": 7, \"failed\": 0") == std::string::npos) {
    return "its summary is not that of the whole run";
  }
  return "";
}

// The number in each "the tool left {N} process(es)" line of `err`, summed; -1 when a line does
// not name N of the processes the faults start ("setsid" until it has become "sleep").
int left_processes_said(const std::string& err) {
  static const std::regex line_form(
      R"(warning: the tool left (\d+) process\(es\) running \(([^)]*)\); they were ended)");
  int total = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("warning: the tool left ")) continue;
    std::smatch parts;
    if (!std::regex_match(line, parts, line_form)) return -1;
    const int count = std::stoi(parts[1]);
    std::istringstream names(parts[2]);
    int named = 0;
    for (std::string name; std::getline(names >> std::ws, name, ',');) {
      if (name != "sleep" && name != "setsid") return -1;
      ++named;
    }
    if (named != count) return -1;
    total += count;
  }
  return total;
}

// A tool's check leaves a process running: in a session of its own (setsid) holding the output
// or not, or orphaned by a double fork in its own group. Serially and in parallel, each is
// ended by the time hook_chain ends and said on standard error; only the one that holds the
// output fails its case.
TEST(FaultToolsPosix, EveryProcessAToolLeavesIsEndedAndSaid) {
  struct Row {
    const char* fault;
    int status;
    std::size_t failed;  // cases
  };
  // Five cases run hook-check once each.
  const Row rows[] = {
      {"check-leave-setsid-holding", 101, 5}, {"check-leave-setsid", 0, 0}, {"check-leave-orphan", 0, 0}};
  for (const Row& row : rows) {
    for (const char* threads : {"1", "7"}) {
      const std::string context = std::string(row.fault) + ", " + threads + " threads";
      const hc::platform::TempDir temp = make_dir();
      const std::string marker = "HOOK_CHAIN_LEFT_RUN=" + temp.path().string();
      const hc::test::ProgramRun run = hc::test::run_program(HOOK_CHAIN_FAULTY, {"--test-threads", threads},
                                                             {{"HOOK_CHAIN_FAULT", row.fault},
                                                              {"HOOK_CHAIN_LEFT_RUN", temp.path().string()},
                                                              {"HOOK_CHAIN_LEAK_TIMEOUT", "100"}},
                                                             temp.path());
      // Nothing of the tool's is alive the moment hook_chain has ended.
      EXPECT_TRUE(processes_with(marker).empty()) << context;
      EXPECT_EQ(run.status, row.status) << context << "\n" << run.out << run.err;
      EXPECT_EQ(hc::test::count_of(run.out, " ... FAILED"), row.failed) << context << "\n" << run.out;
      EXPECT_EQ(left_processes_said(run.err), 5) << context << "\n" << run.err;
      EXPECT_TRUE(hc::test::nothing_left(temp.path()))
          << context << ": left behind: " << listing(temp.path());
    }
  }
}

// A check leaves a process that keeps re-launching itself, each hop in a session of its own.
// Serially and in parallel, many times: nothing of it is alive the moment hook_chain has ended,
// and the one line says what was ended.
TEST(FaultToolsPosix, AProcessThatKeepsRelaunchingItselfIsEndedEveryTime) {
  for (const char* threads : {"1", "7"}) {
    for (int round = 0; round < 10; ++round) {
      const std::string context = std::string(threads) + " threads, run " + std::to_string(round);
      const hc::platform::TempDir temp = make_dir();
      const std::string marker = "HOOK_CHAIN_LEFT_RUN=" + temp.path().string();
      const hc::test::ProgramRun run = hc::test::run_program(
          HOOK_CHAIN_FAULTY, {"--test-threads", threads},
          {{"HOOK_CHAIN_FAULT", "check-leave-hopping"}, {"HOOK_CHAIN_LEFT_RUN", temp.path().string()}},
          temp.path());
      const std::vector<pid_t> left = processes_with(marker);
      EXPECT_TRUE(left.empty()) << context << ": " << left.size() << " left running";
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      EXPECT_EQ(run.status, 0) << context << "\n" << run.out << run.err;
      EXPECT_TRUE(run.err.starts_with("warning: the tool left ") &&
                  run.err.ends_with("; they were ended\n") &&
                  std::count(run.err.begin(), run.err.end(), '\n') == 1)
          << context << "\n"
          << run.err;
      EXPECT_TRUE(hc::test::nothing_left(temp.path()))
          << context << ": left behind: " << listing(temp.path());
    }
  }
}

// A listing of the processes is a snapshot: one that misses a left process (forked while it was
// read) must not end the sweep. The first round here sees nothing; the kernel still says a child
// is left, so the sweep looks again and ends it.
TEST(FaultToolsPosix, TheSweepIsDoneOnlyWhenTheKernelSaysNoChildIsLeft) {
  (void)hc::platform::end_and_reap_left_processes();  // what earlier tests here may have left
  auto tool = hc::platform::Child::start(
      {"/bin/sh", {"-c", "ready=$(setsid sh -c 'exec sleep 600 </dev/null >/dev/null 2>&1' &)"}, {}});
  ASSERT_TRUE(tool.ok()) << tool.error().describe();
  ASSERT_TRUE(tool.value().drain().ok());
  ASSERT_EQ(tool.value().wait().value(), 0);
  hc::platform::set_sweep_listing_hider([](unsigned round, std::uint64_t) { return round == 0; });
  const hc::platform::LeftProcesses left = hc::platform::end_and_reap_left_processes();
  hc::platform::set_sweep_listing_hider(nullptr);
  EXPECT_EQ(left.names, std::vector<std::string>{"sleep"});
  EXPECT_TRUE(left.not_ended.empty());
  siginfo_t any{};
  EXPECT_TRUE(::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD)
      << "a child is left: " << any.si_pid;
}

// A time limit ends each check while the helpers it started in its own group still run: they
// end with its tree, which the run ended, so nothing says the tool left them. Only the cases
// whose first tool run is the check, so that no honest run comes near the limit.
TEST(FaultToolsPosix, WhatEndsWithATreeTheRunEndedIsNotLaidAtTheTool) {
  for (const char* threads : {"1", "7"}) {
    const hc::platform::TempDir temp = make_dir();
    const std::string marker = "HOOK_CHAIN_LEFT_RUN=" + temp.path().string();
    const hc::test::ProgramRun run =
        hc::test::run_program(HOOK_CHAIN_FAULTY, {"--test-threads", threads, "hook_check"},
                              {{"HOOK_CHAIN_FAULT", "check-hang-with-helpers"},
                               {"HOOK_CHAIN_TOOL_TIMEOUT", "2000"},
                               {"HOOK_CHAIN_LEFT_RUN", temp.path().string()}},
                              temp.path());
    EXPECT_EQ(run.status, 101) << threads << " threads\n" << run.out << run.err;
    EXPECT_NE(run.out.find("test result: FAILED. 0 passed; 3 failed"), std::string::npos) << run.out;
    EXPECT_EQ(hc::test::count_of(run.out, "hook-check did not finish within 2000 ms"), 3U)
        << threads << " threads\n"
        << run.out;
    EXPECT_EQ(run.err.find("the tool left"), std::string::npos) << threads << " threads\n" << run.err;
    EXPECT_TRUE(processes_with(marker).empty()) << threads << " threads";
    EXPECT_TRUE(hc::test::nothing_left(temp.path())) << "left behind: " << listing(temp.path());
  }
}

// hook_chain killed outright (kill -9, a CI runner's last resort) runs nothing of its own at
// that moment: the kernel ends every tool it had started, each of which has hook_chain's death
// as its own.
TEST(FaultToolsPosix, AHookChainKilledOutrightTakesItsToolsWithIt) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir pids = make_dir();
  const hc::platform::TempDir fifos = make_dir();
  const fs::path fifo = fifos.path() / "hung";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const int hung = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(hung, 0) << std::strerror(errno);
  auto started = hc::platform::Child::start({HOOK_CHAIN_FAULTY,
                                             {"--test-threads", "7"},
                                             {{"HOOK_CHAIN_FAULT", "idle-hang"},
                                              {"HOOK_CHAIN_FAULT_FIFO", fifo.string()},
                                              {"HOOK_CHAIN_FAULT_PIDS", pids.path().string()},
                                              {"TMPDIR", temp.path().string()}}});
  ASSERT_TRUE(started.ok()) << started.error().describe();
  std::string lines;
  EXPECT_TRUE(wait_for_lines(hung, 1, lines)) << "no tool hung";
  ASSERT_EQ(::kill(static_cast<pid_t>(started.value().id()), SIGKILL), 0);
  EXPECT_EQ(started.value().wait().value(), 128 + SIGKILL);
  ::close(hung);
  // Each hung tool wrote its pid before its line; it comes back to the test, the next subreaper
  // up, and must end, killed, without anyone left to end it.
  std::size_t tools = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(pids.path(), ec)) {
    const pid_t pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    ++tools;
    const bool ended = ends_soon(pid);
    EXPECT_TRUE(ended) << "tool " << pid << " lives on";
    if (!ended) ::kill(pid, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED), 0) << std::strerror(errno);
    EXPECT_TRUE(info.si_code == CLD_KILLED && info.si_status == SIGKILL)
        << "tool " << pid << " ended otherwise";
  }
  EXPECT_GE(tools, 1U);
}

// A check leaves a process in a session of its own, out of its tree's reach, and the run is
// interrupted just before the next tool run, where that case's thread stops for good: the runner
// never gets to its own sweep of what tools left, and the interruption's ending ends it instead.
TEST(FaultToolsPosix, AnInterruptionEndsWhatEarlierToolRunsLeftWithoutTheRunnersSweep) {
  const hc::platform::TempDir temp = make_dir();
  const std::string marker = "HOOK_CHAIN_LEFT_RUN=" + temp.path().string();
  const hc::test::ProgramRun run = hc::test::run_program(HOOK_CHAIN_INTERRUPT_FAULTS, {"--test-threads", "1"},
                                                         {{"HOOK_CHAIN_FAULT", "check-leave-setsid"},
                                                          {"HOOK_CHAIN_LEFT_RUN", temp.path().string()},
                                                          {"HOOK_CHAIN_INTERRUPT_AFTER", "hook-check"}},
                                                         temp.path());
  // Nothing of the tool's is alive the moment hook_chain has ended.
  const std::vector<pid_t> left = processes_with(marker);
  EXPECT_TRUE(left.empty()) << left.size() << " left running";
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
  EXPECT_EQ(
      run.err,
      "error: the run was interrupted (SIGTERM); its tool runs were ended and its case homes removed\n");
  EXPECT_TRUE(hc::test::nothing_left(temp.path())) << "left behind: " << listing(temp.path());
}

// Each of the four signals, at every tool run of a whole run of an honest tool (slow or not),
// serially and in parallel, with and without keeping, in every report form: the report stops
// where the signal found it, with nothing false in it or in the log; no home, no kept case and
// no tool process outlive the run; one line on standard error says why; the status is
// 128 + the signal.
TEST(FaultToolsPosix, AnInterruptionAtAnyMomentLeavesATrueReportAndNothingBehind) {
  struct Signal {
    int number;
    const char* name;
  };
  const Signal signals[] = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  const std::vector<std::vector<std::string>> forms = {{},
                                                       {"-q"},
                                                       {"-Z", "unstable-options", "--format", "json"},
                                                       {"-Z", "unstable-options", "--format", "junit"}};
  const hc::platform::TempDir fifos = make_dir();
  const fs::path fifo = fifos.path() / "announced";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Held open for reading and writing throughout: a tool's announcement never waits for a
  // reader, and a late one never breaks the pipe.
  const int announced = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(announced, 0) << std::strerror(errno);

  struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    std::string log;
    std::string context;
    std::size_t tool_runs = 0;  // announced
  };
  // Runs hook_chain whole; with `after_runs`, sends the signal once that many tool runs have
  // begun. Then checks what every run, interrupted or not, must leave: no home, no kept case,
  // no process of its tools.
  const auto run = [&](std::size_t after_runs, const Signal& signal, std::size_t threads, bool keep,
                       const std::vector<std::string>& form, bool slow, bool logfile) {
    Ran ran;
    ran.context = std::string(signal.name) + " at tool run " + std::to_string(after_runs) + ", " +
                  std::to_string(threads) + " threads" + (keep ? ", keeping" : "") +
                  (slow ? ", slow tool" : "") + (logfile ? ", log file" : "") +
                  (form.empty() ? ", pretty" : ", " + form.back());
    const hc::platform::TempDir temp = make_dir();
    const hc::platform::TempDir kept = make_dir();
    const hc::platform::TempDir logs = make_dir();
    const std::string marker = "HOOK_CHAIN_SWEEP_RUN=" + temp.path().string();
    std::vector<std::string> arguments = form;
    arguments.insert(arguments.end(), {"--test-threads", std::to_string(threads)});
    if (logfile) arguments.insert(arguments.end(), {"--logfile", (logs.path() / "log").string()});
    std::vector<std::pair<std::string, std::string>> environment = {
        {"HOOK_CHAIN_DEV_BUILD", "1"},
        {"HOOK_CHAIN_FAULT_ANNOUNCE", fifo.string()},
        {"HOOK_CHAIN_SWEEP_RUN", temp.path().string()},
        {"TMPDIR", temp.path().string()}};
    if (keep) environment.emplace_back("HOOK_CHAIN_KEEP_FAILED", kept.path().string());
    if (slow) environment.emplace_back("HOOK_CHAIN_FAULT_SLOW_MS", "20");
    auto started = hc::platform::Child::start({HOOK_CHAIN_FAULTY, arguments, environment});
    EXPECT_TRUE(started.ok()) << started.error().describe();
    if (!started) return ran;
    hc::platform::Child& child = started.value();
    std::string lines;
    if (after_runs > 0) {
      EXPECT_TRUE(wait_for_lines(announced, after_runs, lines)) << ran.context << ": no tool run began";
      EXPECT_EQ(::kill(static_cast<pid_t>(child.id()), signal.number), 0);
    }
    auto output = child.drain();
    auto status = child.wait();
    EXPECT_TRUE(output.ok() && status.ok()) << ran.context;
    if (!output || !status) return ran;
    ran.status = status.value();
    ran.out = output.value().out.str();
    ran.err = output.value().err.str();
    if (logfile) ran.log = hc::platform::read_file(logs.path() / "log").value();
    EXPECT_TRUE(hc::test::nothing_left(temp.path()))
        << ran.context << ": left behind: " << listing(temp.path());
    EXPECT_TRUE(fs::is_empty(kept.path())) << ran.context << ": kept: " << listing(kept.path());
    for (const pid_t pid : processes_with(marker))
      EXPECT_TRUE(ends_soon(pid)) << ran.context << ": tool " << pid << " lives on";
    EXPECT_TRUE(processes_with(marker).empty()) << ran.context;
    // What the FIFO still holds belongs to this run: every tool has ended.
    std::array<char, 4096> rest{};
    for (ssize_t n; (n = ::read(announced, rest.data(), rest.size())) > 0;)
      lines.append(rest.data(), static_cast<std::size_t>(n));
    ran.tool_runs = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    return ran;
  };

  // How many tool runs a whole run makes, from one that nothing interrupts.
  const Ran whole = run(0, signals[0], 1, false, {}, false, false);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ASSERT_GT(whole.tool_runs, 0U);

  // Twice over, each time with other signals, forms and speeds: enough runs that a leftover one
  // run in ten would show.
  for (std::size_t round = 0; round < 2 * whole.tool_runs; ++round) {
    const std::size_t pass = round / whole.tool_runs;
    const std::size_t after = round % whole.tool_runs + 1;
    for (std::size_t shape = 0; shape < 4; ++shape) {
      const Signal& signal = signals[(after + shape + pass) % 4];
      const bool logfile = (after + shape + pass) % 3 == 0;
      const std::vector<std::string>& form = forms[(after + 2 * shape + pass) % 4];
      const Ran ran =
          run(after, signal, shape % 2 == 0 ? 1 : 7, shape >= 2, form, (after + pass) % 2 == 0, logfile);
      EXPECT_EQ(ran.status, 128 + signal.number) << ran.context << "\n" << ran.out << ran.err;
      const std::string line = "error: the run was interrupted (" + std::string(signal.name) +
                               "); its tool runs were ended and its case homes removed\n";
      // The log file's warning leaves its line open; the interruption starts a line of its own.
      EXPECT_EQ(ran.err, (logfile ? "warning: `--logfile` is deprecated\n" : "") + line) << ran.context;
      const std::string untruth = untruth_in(ran.out);
      EXPECT_EQ(untruth, "") << ran.context << ":\n" << ran.out;
      // One document, written once it is whole: an interrupted run leaves none of it, or all of
      // it when the signal came as the run finished.
      if (!form.empty() && form.back() == "junit" &&
          !(ran.out.starts_with("<?xml ") && ran.out.ends_with("</testsuites>\n"))) {
        EXPECT_EQ(ran.out, "") << ran.context;
      }
      std::istringstream log(ran.log);
      for (std::string entry; std::getline(log, entry);)
        EXPECT_TRUE(entry.starts_with("ok ")) << ran.context << ": " << entry;
    }
  }
  ::close(announced);
}

}  // namespace
