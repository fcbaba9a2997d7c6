// The driver against tools that misbehave (helper_tool, the program hc::tool_exe() names here):
// ended by a signal, gone before reading their input, flooding both streams, or impossible to
// start, or leaving processes behind. Every run ends in a result or a case failure with a
// report, never in a crash of ours, and leaves no process of its tree running.
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"
#include "tests/stopped_drain.hpp"
#include "tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hc::case_api::CaseFailure;
using hc::driver::ToolOutput;
using hc::driver::ToolRun;

using hc::test::helper;
using hc::test::helper_run;
using hc::test::on_windows;

// The run's output, or the report of the case failure it ended in.
struct Ending {
  std::optional<ToolOutput> output;
  std::optional<std::string> report;
};

Ending end_of(const ToolRun& run) {
  try {
    return {hc::driver::run_tool(run), std::nullopt};
  } catch (const CaseFailure& failure) {
    return {std::nullopt, failure.report()};
  }
}

std::string describe(int code) { return hc::platform::error_from_code(code).describe(); }

bool is_broken_pipe_report(const std::string& report) {
  const std::string prefix = "writing to the tool's standard input returned an error: ";
  // Windows: ERROR_NO_DATA under wine, ERROR_BROKEN_PIPE elsewhere.
  const std::vector<int> codes = on_windows ? std::vector<int>{232, 109} : std::vector<int>{EPIPE};
  for (const int code : codes) {
    if (report == prefix + describe(code)) return true;
  }
  return false;
}

hc::platform::TempDir make_dir() {
  auto dir = hc::platform::TempDir::create("fault-tools-test-");
  if (!dir) throw std::runtime_error("no temporary directory: " + dir.error().describe());
  return std::move(dir).value();
}

// Whether the process `pid` has ended or ends within a generous bound; waits on the process's
// end itself, never by looking again and again.
bool ends_soon(std::uint64_t pid) {
  constexpr int bound_millis = 60'000;
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;  // gone already
  const DWORD waited = WaitForSingleObject(process, bound_millis);
  CloseHandle(process);
  return waited == WAIT_OBJECT_0;
#else
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (watch < 0) return errno == ESRCH;  // gone already
  pollfd ended{watch, POLLIN, 0};
  const int ready = ::poll(&ended, 1, bound_millis);
  ::close(watch);
  return ready == 1;
#endif
}

// The ids in the "pid N" lines helper_tool printed.
std::vector<std::uint64_t> printed_pids(const std::string& out) {
  std::vector<std::uint64_t> pids;
  std::istringstream lines(out);
  std::string word;
  std::uint64_t pid = 0;
  while (lines >> word >> pid) {
    if (word == "pid") pids.push_back(pid);
  }
  return pids;
}

// Tools that would keep a host waiting: the run ends with a failure naming the command, what
// they wrote before comes with it, and every process they started is gone. The limits are
// generous, so that a slow start of the background process still gets its line out first.
TEST(FaultTools, AToolThatLeavesItsOutputOpenOrNeverEndsHasItsTreeEnded) {
  using std::chrono::milliseconds;
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    hc::case_api::ToolRunLimits limits;
    std::string report;
    std::size_t pids;  // lines "pid N" expected in the output so far
    std::int32_t exit_code;
  };
  // A tree we end: SIGKILL on POSIX, the job's exit code 1 on Windows.
  const std::int32_t ended = on_windows ? 1 : 128 + 9;
  // clang-format off
  const Row rows[] = {
      {"a background process holds the output", {"background", "pid,sleep-forever"},
       {milliseconds(3000), std::nullopt},
       "background exited, but a process it started still holds its output open", 1, 0},
      {"never ends, with a time limit", {"pid", "sleep-forever"}, {milliseconds(1000), milliseconds(3000)},
       "pid did not finish within 3000 ms", 1, ended},
      {"a grandchild outlives it, and it never ends", {"background", "pid,sleep-forever", "pid", "sleep-forever"},
       {milliseconds(1000), milliseconds(3000)}, "background did not finish within 3000 ms", 2, ended},
  };
  // clang-format on
  for (const Row& row : rows) {
    ToolRun run = helper_run(row.arguments);
    run.limits = row.limits;
    std::optional<hc::driver::ToolRunFailure> failure;
    try {
      (void)hc::driver::run_tool(run);
    } catch (const hc::driver::ToolRunFailure& stop) {
      failure = stop;
    }
    ASSERT_TRUE(failure.has_value()) << row.name;
    EXPECT_EQ(failure->report(), row.report) << row.name;
    EXPECT_EQ(failure->so_far().exit_code, row.exit_code) << row.name;
    const std::vector<std::uint64_t> pids = printed_pids(failure->so_far().stdout_text.str());
    EXPECT_EQ(pids.size(), row.pids) << row.name << ": " << failure->so_far().stdout_text;
    for (const std::uint64_t pid : pids)
      EXPECT_TRUE(ends_soon(pid)) << row.name << ": process " << pid << " lives on";
  }
}

// A drain held up for an hour just before its first write, as a stopped hook_chain is, gives
// the tool its whole limit from that write: an honest tool passes under a limit far below the
// stop, and one that never reads its input is still ended at its limit.
TEST(FaultTools, ADrainStoppedBeforeItsFirstWriteGivesTheToolItsWholeLimit) {
  using std::chrono::milliseconds;
  const hc::test::DrainStops stops(hc::test::stopped_clock, hc::test::stop_drain);
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    milliseconds limit;
    std::optional<std::string> report;  // none: the run passes, its output the input
  };
  const Row rows[] = {
      {"an honest tool", {"echo"}, R"({"session_id":"stopped"})", milliseconds(60'000), std::nullopt},
      {"a tool that never reads 1 MiB",
       {"sleep-forever"},
       std::string(1 << 20, 'x'),
       milliseconds(300),
       "sleep-forever did not finish within 300 ms"},
  };
  for (const Row& row : rows) {
    ToolRun run = helper_run(row.arguments, row.input);
    run.limits = hc::case_api::ToolRunLimits{milliseconds(1000), row.limit};
    const std::int64_t before = hc::test::stopped_nanos;
    const Ending ending = end_of(run);
    EXPECT_EQ(std::chrono::nanoseconds(hc::test::stopped_nanos - before), hc::test::kStop)
        << row.name << ": not stopped once before the first write";
    EXPECT_EQ(ending.report, row.report) << row.name;
    if (!row.report && ending.output) {
      EXPECT_EQ(ending.output->exit_code, 0) << row.name;
      EXPECT_EQ(ending.output->stdout_text, row.input) << row.name;
    }
  }
}

TEST(FaultTools, AToolEndedByASignalGivesTheSignalsCodeAndWhatItWroteBefore) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::int32_t> exit_codes;  // any of them
    std::size_t out_bytes;
    std::string out_prefix;
    std::string err_prefix;
  };
  // POSIX: 128 + the signal. Windows C runtimes end with 3 on SIGTERM; on abort msvcrt ends
  // with 3 and the UCRT with a fast fail, STATUS_STACK_BUFFER_OVERRUN (0xC0000409).
  constexpr std::int32_t kFastFail = static_cast<std::int32_t>(0xC0000409U);
  // clang-format off
  const Row rows[] = {
      {"abort after writing", {"read", "out", "6f7574", "err", "657272", "abort"},
       on_windows ? std::vector<std::int32_t>{3, kFastFail} : std::vector<std::int32_t>{128 + SIGABRT}, 3, "out", "err"},
      {"terminated after 1 MiB on each stream", {"read", "flood", "1", "raise-term"},
       {on_windows ? 3 : 128 + SIGTERM}, 1 << 20, std::string(1 << 20, 'o'), std::string(1 << 20, 'e')},
  };
  // clang-format on
  for (const Row& row : rows) {
    const Ending ending = end_of(helper_run(row.arguments));
    ASSERT_TRUE(ending.output.has_value()) << row.name << ": " << ending.report.value_or("");
    EXPECT_NE(std::find(row.exit_codes.begin(), row.exit_codes.end(), ending.output->exit_code),
              row.exit_codes.end())
        << row.name << ": exit code " << ending.output->exit_code;
    EXPECT_EQ(ending.output->stdout_text.size(), row.out_bytes) << row.name;
    EXPECT_EQ(ending.output->stdout_text, row.out_prefix) << row.name;
    // A C runtime may add its own words about the abort after ours.
    EXPECT_EQ(ending.output->stderr_text.rfind(row.err_prefix, 0), 0U) << row.name;
  }
}

// The helper without actions exits at once. An event may or may not be in the pipe before it
// is gone; more than a pipe holds never is.
TEST(FaultTools, AToolThatNeverReadsItsInputEndsInAReportOrAResultEveryTime) {
  struct Row {
    const char* name;
    std::string input;
    bool always_a_report;
  };
  const Row rows[] = {
      {"an event", R"({"session_id":"test-session-msg-002"})", false},
      {"1 MiB", std::string(1 << 20, 'x'), true},
  };
  constexpr int runs = 200;
  for (const Row& row : rows) {
    int reports = 0;
    for (int i = 0; i < runs; ++i) {
      const Ending ending = end_of(helper_run({}, row.input));
      if (ending.report) {
        ++reports;
        ASSERT_TRUE(is_broken_pipe_report(*ending.report))
            << row.name << " run " << i << ": " << *ending.report;
      } else {
        ASSERT_FALSE(row.always_a_report) << row.name << " run " << i << " gave a result";
        ASSERT_EQ(ending.output->exit_code, 0) << row.name << " run " << i;
        ASSERT_EQ(ending.output->stdout_text, "") << row.name << " run " << i;
      }
    }
    if (row.always_a_report) {
      EXPECT_EQ(reports, runs) << row.name;
    }
  }
}

TEST(FaultTools, AToolWriting256MiBToEachStreamIsCollectedWhole) {
  constexpr std::size_t mebibytes = 256;
  const Ending ending = end_of(helper_run({"read", "flood", std::to_string(mebibytes)}));
  ASSERT_TRUE(ending.output.has_value()) << ending.report.value_or("");
  EXPECT_EQ(ending.output->exit_code, 0);
  // Compared whole (one memcmp), not byte by byte: this runs under the sanitizers too.
  EXPECT_TRUE(ending.output->stdout_text == std::string(mebibytes << 20, 'o'));
  EXPECT_TRUE(ending.output->stderr_text == std::string(mebibytes << 20, 'e'));
  EXPECT_EQ(ending.output->stdout_text.size(), mebibytes << 20);
  EXPECT_EQ(ending.output->stderr_text.size(), mebibytes << 20);
}

// driver_test covers a tool that is not there at all; these exist but cannot be started.
TEST(FaultTools, AToolThatCannotBeStartedFailsToSpawnWithTheSystemsReason) {
  const hc::platform::TempDir dir = make_dir();
  const fs::path text_file = dir.path() / "notes.txt";
  std::ofstream(text_file) << "not a program\n";
  const fs::path not_a_program = dir.path() / (on_windows ? "hux.exe" : "hux");
  std::ofstream(not_a_program) << "plain text, neither a program nor a script\n";
  const fs::path not_executable = dir.path() / "hux-without-x";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  if constexpr (!on_windows) {
    fs::permissions(not_a_program, fs::perms::owner_all);
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  }
  const fs::path directory = dir.path() / "hux.d";
  fs::create_directory(directory);

  struct Row {
    const char* name;
    fs::path program;
    std::vector<int> codes;  // the system's error code for the start, any of these
  };
  std::vector<Row> rows = {
      {"not a program", not_a_program, {on_windows ? 193 : ENOEXEC}},
      // Windows denies access; wine says the handle is invalid.
      {"a directory", directory, on_windows ? std::vector<int>{5, 6} : std::vector<int>{EACCES}},
      {"a path through a file", text_file / "hux", {on_windows ? 3 : ENOTDIR}},
  };
  if constexpr (!on_windows) rows.push_back({"no execute permission", not_executable, {EACCES}});

  for (const Row& row : rows) {
    const Ending ending = end_of(hc::driver::hook_check_run(row.program, dir.path(), "s1"));
    ASSERT_TRUE(ending.report.has_value()) << row.name << " started";
    std::vector<std::string> expected;
    for (const int code : row.codes) expected.push_back("failed to spawn hook-check: " + describe(code));
    EXPECT_NE(std::find(expected.begin(), expected.end(), *ending.report), expected.end())
        << row.name << ": " << *ending.report;
  }
}

}  // namespace
