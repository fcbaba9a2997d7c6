// Faults that only make sense on POSIX: a tool whose background grandchild keeps the output
// pipes open after the tool itself has gone, and hook_chain writing its report into a pipe
// whose reader has already gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"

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

// The tool prints a line and exits at once; its background grandchild keeps both output pipes
// and prints its own line only after reading one from a FIFO that the test holds. The run must
// wait for the grandchild, whose line can only come after the tool has gone.
TEST(FaultToolsPosix, AGrandchildHoldingTheOutputPipesIsWaitedFor) {
  const hc::platform::TempDir dir = make_dir();
  const fs::path fifo = dir.path() / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

  hc::driver::ToolRun run;
  run.program = "/bin/sh";
  run.arguments = {"-c", R"(echo tool; { read line < "$1"; echo "grandchild $line"; echo done >&2; } & exit 0)",
                   "tool", fifo.string()};
  run.spawn_message = "failed to spawn sh";
  run.wait_message = "failed to wait on sh";

  hc::driver::ToolOutput output;
  std::string failure;
  std::thread runner([&] {
    try {
      output = hc::driver::run_tool(run);
    } catch (const hc::runner::CaseFailure& stop) {
      failure = stop.report();
    }
    // Had the run ended without the grandchild, the writer below would wait for a reader for
    // ever; a reader that never blocks lets it go and the output check tell the story.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) ::close(reader);
  });
  {
    // Opening blocks until the grandchild opens its end: it is alive and holds the pipes.
    std::ofstream release(fifo);
    release << "released\n";
  }
  runner.join();

  ASSERT_EQ(failure, "");
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "tool\ngrandchild released\n");
  EXPECT_EQ(output.stderr_text, "done\n");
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

}  // namespace
