// The line that names what the tools left: every name up to ten, then a count, and what could
// not be ended when the sweep gave up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace {

std::vector<std::string> names(std::size_t count, const std::string& name) {
  return std::vector<std::string>(count, name);
}

TEST(LeftProcessesWarning, NamesTheFirstTenCountsTheRestAndSaysWhatStayed) {
  struct Row {
    const char* what;
    hc::platform::LeftProcesses left;
    const char* line;
  };
  std::vector<std::string> eleven = names(10, "sh");
  eleven.push_back("sleep");
  const Row rows[] = {
      {"one", {{"sleep"}, {}}, "warning: the tool left 1 process(es) running (sleep); they were ended\n"},
      {"ten",
       {names(10, "sh"), {}},
       "warning: the tool left 10 process(es) running (sh, sh, sh, sh, sh, sh, sh, sh, sh, sh); they were "
       "ended\n"},
      {"eleven",
       {eleven, {}},
       "warning: the tool left 11 process(es) running (sh, sh, sh, sh, sh, sh, sh, sh, sh, sh and 1 more); "
       "they were ended\n"},
      {"a storm",
       {names(1800, "sh"), names(12, "sh")},
       "warning: the tool left 1800 process(es) running (sh, sh, sh, sh, sh, sh, sh, sh, sh, sh and 1790 "
       "more); "
       "12 could not be ended in 5 s (sh, sh, sh, sh, sh, sh, sh, sh, sh, sh and 2 more)\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(hc::platform::left_processes_warning(row.left), row.line) << row.what;
}

}  // namespace
