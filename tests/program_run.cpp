// Running our programs as children in tests.
#include "tests/program_run.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/process.hpp"

namespace hc::test {

// Failures on the way are recorded as test failures and not thrown, so the caller's own checks
// still run; a child that doesn't start gives a default ProgramRun.
ProgramRun run_program(const fs::path& program, std::vector<std::string> arguments,
                       std::vector<std::pair<std::string, std::string>> environment, const fs::path& temp) {
  // Systems differ in which of these names they consult for the temporary directory, so all three
  // are set.
  environment.emplace_back("TMPDIR", temp.string());
  environment.emplace_back("TMP", temp.string());
  environment.emplace_back("TEMP", temp.string());
  auto child = hc::platform::Child::start({program, std::move(arguments), std::move(environment)});
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().describe());
  if (!child) return {};
  // Closed before draining, so that a child reading its input meets the end instead of waiting;
  // draining before the wait keeps a full pipe from blocking its exit.
  child.value().close_input();
  auto output = child.value().drain();
  EXPECT_TRUE(output.ok());
  auto status = child.value().wait();
  EXPECT_TRUE(status.ok());
  return {status.ok() ? status.value() : -1, output ? output.value().out.str() : "",
          output ? output.value().err.str() : ""};
}

bool nothing_left(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The top level is enough: one other entry, file or directory, decides it, and an empty
    // directory passes.
    if (!entry.path().filename().string().starts_with("tsan.rodata.")) return false;
  }
  return true;
}

// The report with what changes from run to run masked: thread ids and times.
std::string masked(std::string report) {
  // Built once, on the first call. "finished in 0.03s" becomes "finished in T", while the quoted
  // thread name is kept through $1.
  static const std::pair<std::regex, const char*> masks[] = {
      {std::regex(R"(thread '([^']+)' \(\d+\))"), "thread '$1' (ID)"},
      {std::regex(R"(finished in \d+\.\d\ds)"), "finished in T"},
      {std::regex(R"("exec_time": [0-9.]+)"), R"("exec_time": T)"},
      {std::regex(R"(time="[0-9.]+")"), R"(time="T")"},
  };
  for (const auto& [pattern, replacement] : masks) report = std::regex_replace(report, pattern, replacement);
  return report;
}

}  // namespace hc::test
