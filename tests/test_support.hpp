// Helpers several test programs share: the platform they run on, runs of helper_tool, kept
// replay scripts and the case failure a piece of code ends in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_api/case_failure.hpp"
#include "case_api/tool_exe.hpp"
#include "driver/run_tool.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/utf8_path.hpp"

namespace hc::test {

// How many times `needle` appears in `text`, overlaps counted.
inline std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// A directory name that holds a space, a quote and a non-ASCII letter, and on POSIX what a shell
// would expand. No '"' in a Windows name, and no caret (cmd /c would drop the quotes around the
// script's path) or percent sign (wine's interpreter loses it from the script's own path).
inline constexpr const char* kOddName =
    on_windows ? "odd it's d\xC3\xA9j\xC3\xA0 !x!" : "odd it's \"d\xC3\xA9j\xC3\xA0\" $(x) `y`";

// The kept replay script in `run_dir` as a user starts it: through the command interpreter on
// Windows, else by its own name, so that its execute bit and first line count.
inline platform::ChildSpec replay_child(const std::filesystem::path& run_dir,
                                        std::vector<std::pair<std::string, std::string>> environment) {
  if (on_windows) {
    return {platform::path_from_utf8(
                platform::environment_variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe")),
            {"/d", "/c", platform::utf8_of(run_dir / "replay.cmd")},
            std::move(environment)};
  }
  return {run_dir / "replay.sh", {}, std::move(environment)};
}

// helper_tool, in the tests that bind it as the tool (see tests/CMakeLists.txt).
inline std::filesystem::path helper() { return hc::tool_path(); }

// A run of helper_tool with `arguments` and `input`, and messages that name it.
inline driver::ToolRun helper_run(std::vector<std::string> arguments, std::string input = {}) {
  driver::ToolRun run;
  run.program = helper();
  run.arguments = std::move(arguments);
  run.input = std::move(input);
  run.spawn_message = "failed to spawn helper";
  run.wait_message = "failed to wait on helper";
  return run;
}

// The case failure `body` ends with, or nothing when it ends normally.
template <class F>
std::optional<case_api::CaseFailure> failure_of(F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const case_api::CaseFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

// The report of the case failure `body` ends with, or nothing when it ends normally.
template <class F>
std::optional<std::string> report_of(F&& body) {
  const std::optional<case_api::CaseFailure> failure = failure_of(std::forward<F>(body));
  if (!failure) return std::nullopt;
  return failure->report();
}

}  // namespace hc::test
