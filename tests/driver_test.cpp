// The driver against helper_tool (the program hc::tool_exe() names in this test): event bytes,
// the child's environment, exit codes, output decoding, draining, broken pipes, start failures
// and runs from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "tests/environment_entries.hpp"
#include "tests/test_support.hpp"

namespace {

using hc::case_api::CaseFailure;
using hc::driver::ToolOutput;
using hc::driver::ToolRun;
using namespace std::string_literals;

using hc::platform::utf8_of;
using hc::test::failure_of;
using hc::test::helper;
using hc::test::helper_run;
using hc::test::on_windows;

hc::platform::TempDir make_home() {
  auto home = hc::platform::TempDir::create("driver-test-");
  if (!home) throw std::runtime_error("no temporary directory: " + home.error().describe());
  return std::move(home).value();
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// What helper_tool's "env NAME" prints for our own environment, less the entries `dropped`.
std::string own_env_lines(std::string_view name, std::string_view dropped = {}) {
  std::string lines;
  for (const auto& [entry_name, value] : hc::test::environment_entries()) {
    if (!same_ignoring_ascii_case(entry_name, name)) continue;
    if (!dropped.empty() &&
        (on_windows ? same_ignoring_ascii_case(entry_name, dropped) : entry_name == dropped))
      continue;
    lines += entry_name + "=" + value + "\n";
  }
  return lines;
}

// The description of the error a write to an ended child gives.
std::vector<std::string> broken_pipe_descriptions() {
  if constexpr (on_windows) {
    return {hc::platform::error_from_code(232).describe(), hc::platform::error_from_code(109).describe()};
  } else {
    return {hc::platform::error_from_code(EPIPE).describe()};
  }
}

bool is_broken_pipe_report(const std::string& report) {
  for (const std::string& description : broken_pipe_descriptions()) {
    if (report == "writing to the tool's standard input returned an error: " + description) return true;
  }
  return false;
}

TEST(DriverTest, EventObjectsAreCompactJsonWithKeysInOrder) {
  struct Row {
    std::string session_id;
    std::string check_event;
    std::string idle_event;
  };
  const Row rows[] = {
      {"s1", R"({"session_id":"s1"})", R"({"session_id":"s1","hook_event_name":"Stop"})"},
      {"", R"({"session_id":""})", R"({"session_id":"","hook_event_name":"Stop"})"},
      {"q\"b\\s\n\t\x01\x1f/é\U0001F600", R"({"session_id":"q\"b\\s\n\t\u0001\u001f/é😀"})",
       R"({"session_id":"q\"b\\s\n\t\u0001\u001f/é😀","hook_event_name":"Stop"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hc::driver::hook_check_event(row.session_id), row.check_event) << row.session_id;
    EXPECT_EQ(hc::driver::hook_idle_event(row.session_id), row.idle_event) << row.session_id;
  }
}

// The helper echoes its input for the hook words and prints the four variables on stderr.
TEST(DriverTest, HookRunsWriteTheEventAndSetTheFourVariables) {
  const hc::platform::TempDir home = make_home();
  const std::string home_text = utf8_of(home.path());
  const std::string qem_home = home_text + (on_windows ? "\\" : "/") + ".qem";
  struct Row {
    const char* name;
    ToolOutput (*hook)(const std::filesystem::path&, std::string_view, std::source_location);
    std::string session_id;
    std::string event;
  };
  // clang-format off
  const Row rows[] = {
      {"check s1", hc::driver::run_hook_check, "s1", R"({"session_id":"s1"})"},
      {"idle s1", hc::driver::run_hook_idle, "s1", R"({"session_id":"s1","hook_event_name":"Stop"})"},
      {"check escaped", hc::driver::run_hook_check, "a \"b\"\\é\n",
       R"({"session_id":"a \"b\"\\é\n"})"},
  };
  // clang-format on
  for (const Row& row : rows) {
    const ToolOutput output = row.hook(home.path(), row.session_id, std::source_location::current());
    EXPECT_EQ(output.exit_code, 0) << row.name;
    EXPECT_EQ(output.stdout_text, row.event) << row.name;
    EXPECT_EQ(output.stderr_text, "HOME=" + home_text + "\nUSERPROFILE=" + home_text +
                                      "\nQEM_HOME=" + qem_home + "\nHUX_SESSION_ID=" + row.session_id + "\n")
        << row.name;
  }
}

TEST(DriverTest, OtherVariablesAreInheritedAndOverridesReplaceByPlatformRules) {
  const hc::platform::TempDir home = make_home();
  const std::string path_lines = own_env_lines("PATH");
  ASSERT_FALSE(path_lines.empty()) << "the test needs PATH in its environment";

  ToolRun inherit = helper_run({"read", "env", "PATH"});
  inherit.environment_overrides = hc::driver::home_environment(home.path());
  const ToolOutput inherited = hc::driver::run_tool(inherit);
  EXPECT_EQ(inherited.stdout_text, path_lines);

  // Names differ in case only: Windows replaces the inherited one, POSIX keeps both, and
  // neither gives a name twice.
  ToolRun override_run = helper_run({"read", "env", "PATH"});
  override_run.environment_overrides = {{"path", "replaced"}};
  const ToolOutput overridden = hc::driver::run_tool(override_run);
  EXPECT_EQ(overridden.stdout_text, own_env_lines("PATH", "path") + "path=replaced\n");
}

TEST(DriverTest, ExitCodesAndOutputsComeBackAsTheToolGaveThem) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::int32_t exit_code;
    std::string out;
    std::string err;
  };
  // clang-format off
  const Row rows[] = {
      {"echo keeps bytes", {"echo"}, "line 1\nline 2\r\n\x1a\0end"s, 0, "line 1\nline 2\r\n\x1a\0end"s, ""},
      {"prints nothing", {"read"}, "{}", 0, "", ""},
      {"exit 3", {"read", "out", "6f6b", "exit", "3"}, "", 3, "ok", ""},
      // Windows reads the unsigned code 0xFFFFFFFF as signed; POSIX keeps the low byte.
      {"exit -1", {"read", "exit", "-1"}, "", on_windows ? -1 : 255, "", ""},
      // POSIX: 128 + the signal; the Windows C runtime ends with 3 on SIGTERM.
      {"signal", {"read", "raise-term"}, "", on_windows ? 3 : 128 + SIGTERM, "", ""},
      {"invalid UTF-8 per maximal subpart",
       {"read", "out", "61F18080E180C26280638" "0BF64", "err", "C0AFE282"},
       "",
       0,
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd",
       "\uFFFD\uFFFD\uFFFD"},
      // A surrogate (ED A0 80) and overlongs (C0 80, E0 80 80): one U+FFFD per byte; ED 9F BF
      // (U+D7FF, just below the surrogates) is valid.
      {"surrogates and overlongs",
       {"read", "out", "61EDA08062ED9FBF63C08064E0808065"},
       "",
       0,
       "a\uFFFD\uFFFD\uFFFDb\xED\x9F\xBF" "c\uFFFD\uFFFDd\uFFFD\uFFFD\uFFFDe",
       ""},
      // Past U+10FFFF (F4 90 80 80, and F5 as a lead): one U+FFFD per byte, as for any other
      // ill-formed sequence; F4 8F BF BF (U+10FFFF itself) is valid.
      {"above the last code point",
       {"read", "out", "61F4908080" "62F4" "8FBFBF" "63F5808080" "64"},
       "",
       0,
       "a\uFFFD\uFFFD\uFFFD\uFFFDb\U0010FFFF" "c\uFFFD\uFFFD\uFFFD\uFFFDd",
       ""},
      // Many reads after an ill-formed byte: each is kept, and the byte replaced once.
      {"an ill-formed byte, then more than a pipe holds",
       {"read", "out", "61FF", "fill", "out", "1024", "out", "E282AC"},
       "",
       0,
       "a\uFFFD"s + std::string(std::size_t{1} << 20, 'o') + "\u20AC",
       ""},
      {"arguments pass unchanged",
       {"read", "args", "", "a b", "tab\there", "quote\"in", "back\\", "back\\\\\"q", "new\nline",
        "x\\y z\\", "é"},
       "",
       0,
       "\0a b\0tab\there\0quote\"in\0back\\\0back\\\\\"q\0new\nline\0x\\y z\\\0é\0"s,
       ""},
  };
  // clang-format on
  for (const Row& row : rows) {
    const ToolOutput output = hc::driver::run_tool(helper_run(row.arguments, row.input));
    EXPECT_EQ(output.exit_code, row.exit_code) << row.name;
    EXPECT_EQ(output.stdout_text, row.out) << row.name;
    EXPECT_EQ(output.stderr_text, row.err) << row.name;
  }
}

// The helper alternates 64 KiB chunks between the streams: a reader of one stream at a time
// would leave it blocked on the other for ever.
TEST(DriverTest, BothStreamsAreDrainedTogether) {
  constexpr std::size_t mebibytes = 64;
  const ToolOutput output = hc::driver::run_tool(helper_run({"read", "flood", std::to_string(mebibytes)}));
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text.size(), mebibytes << 20);
  EXPECT_EQ(output.stderr_text.size(), mebibytes << 20);
  EXPECT_EQ(output.stdout_text.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(output.stderr_text.find_first_not_of('e'), std::string::npos);
}

// One stream ends long before the other, which then writes more than a pipe holds: each is
// read to its own end, not to the end of the first.
TEST(DriverTest, EachStreamIsReadToItsOwnEnd) {
  constexpr std::size_t kibibytes = 1024;
  const std::string filled_out(kibibytes << 10, 'o');
  const std::string filled_err(kibibytes << 10, 'e');
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  // clang-format off
  const Row rows[] = {
      {"error ends first", {"read", "err", "6561726C79", "close", "err", "fill", "out", std::to_string(kibibytes)}, filled_out, "early"},
      {"output ends first", {"read", "out", "6561726C79", "close", "out", "fill", "err", std::to_string(kibibytes)}, "early", filled_err},
  };
  // clang-format on
  for (const Row& row : rows) {
    const ToolOutput output = hc::driver::run_tool(helper_run(row.arguments));
    EXPECT_EQ(output.exit_code, 0) << row.name;
    EXPECT_TRUE(output.stdout_text == row.out)
        << row.name << ": " << output.stdout_text.size() << " bytes of output";
    EXPECT_TRUE(output.stderr_text == row.err)
        << row.name << ": " << output.stderr_text.size() << " bytes of error";
  }
}

TEST(DriverTest, AToolThatEndsWithoutReadingIsAStepFailureNeverASignal) {
  // More input than a pipe holds: the write is still going on when the child ends.
  const std::string large_input(4 << 20, 'x');
  unsigned line = 0;
  const auto failure = failure_of([&] {
    line = __LINE__ + 1;
    hc::driver::run_tool(helper_run({}, large_input));
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(is_broken_pipe_report(failure->report())) << failure->report();
  EXPECT_EQ(failure->place().line, line);

  // A small event may or may not be in the pipe before the child is gone; either way the
  // program lives on.
  for (int i = 0; i < 50; ++i) {
    std::optional<ToolOutput> output;
    const auto small =
        failure_of([&] { output = hc::driver::run_tool(helper_run({}, R"({"session_id":"s1"})")); });
    if (small) {
      EXPECT_TRUE(is_broken_pipe_report(small->report())) << small->report();
    } else {
      EXPECT_EQ(output->exit_code, 0);
      EXPECT_EQ(output->stdout_text, "");
    }
  }
}

TEST(DriverTest, AMissingToolFailsToSpawnWithTheSystemsReason) {
  const hc::platform::TempDir dir = make_home();
  const std::filesystem::path missing = dir.path() / "no-such-tool.exe";
  const std::string not_found = hc::platform::error_from_code(on_windows ? 2 : ENOENT).describe();

  unsigned line = 0;
  const auto check = failure_of([&] {
    line = __LINE__ + 1;
    hc::driver::run_tool(hc::driver::hook_check_run(missing, dir.path(), "s1"));
  });
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->report(), "failed to spawn hook-check: " + not_found);
  EXPECT_EQ(check->place().line, line);

  const auto idle =
      failure_of([&] { hc::driver::run_tool(hc::driver::hook_idle_run(missing, dir.path(), "s1")); });
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->report(), "failed to spawn hook-idle: " + not_found);
}

// Every worker keeps a child open that reads its input until we close it, and meanwhile runs
// the tool again and again, each run with its own input and environment. Were any pipe end inherited by another child, a run would wait for
// a child that waits for us, and this test would never end; the blockers, closed all before any
// is awaited, would wait on each other the same way.
TEST(DriverTest, ConcurrentRunsKeepTheirPipesToThemselves) {
  constexpr int workers = 8;
  constexpr int runs = 10;
  std::vector<std::optional<hc::platform::Child>> blockers(workers);
  std::vector<std::vector<std::string>> problems(workers);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      auto& found = problems[static_cast<std::size_t>(w)];
      auto blocker = hc::platform::Child::start({helper(), {"read"}, {}});
      if (!blocker) {
        found.push_back("blocker did not start: " + blocker.error().describe());
        return;
      }
      blockers[static_cast<std::size_t>(w)].emplace(std::move(blocker).value());
      for (int r = 0; r < runs; ++r) {
        const std::string input = "worker " + std::to_string(w) + " run " + std::to_string(r);
        const std::string tag = std::to_string(w * runs + r);
        ToolRun run = helper_run({"echo", "env", "RUN_TAG"}, input);
        run.environment_overrides = {{"RUN_TAG", tag}};
        try {
          const ToolOutput output = hc::driver::run_tool(run);
          if (output.exit_code != 0 || output.stdout_text != input + "RUN_TAG=" + tag + "\n") {
            found.push_back(input + " got: " + output.stdout_text);
          }
        } catch (const CaseFailure& failure) {
          found.push_back(input + " failed: " + failure.report());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int w = 0; w < workers; ++w) {
    for (const std::string& problem : problems[static_cast<std::size_t>(w)]) ADD_FAILURE() << problem;
  }

  for (auto& blocker : blockers) {
    if (blocker) blocker->close_input();
  }
  for (auto& blocker : blockers) {
    if (!blocker) continue;
    const auto code = blocker->wait();
    ASSERT_TRUE(code.ok()) << code.error().describe();
    EXPECT_EQ(code.value(), 0);
  }
}

}  // namespace
