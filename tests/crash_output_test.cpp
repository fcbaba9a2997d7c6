// A case that ends the whole process (abort, terminate, a fatal signal) still shows what it
// printed.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/process.hpp"
#include "tests/test_programs.hpp"

namespace {

TEST(CrashOutput, CapturedOutputIsWrittenBeforeTheProcessEnds) {
  struct Row {
    const char* filter;
    std::string printed;
  };
  const auto by_signal = [](int number) { return "printed before signal " + std::to_string(number) + "\n"; };
  const Row rows[] = {{"aborts", "printed before abort\n"},
                      {"terminates", "printed before terminate\n"},
                      {"sigsegv", by_signal(SIGSEGV)},
                      {"sigfpe", by_signal(SIGFPE)},
                      {"sigill", by_signal(SIGILL)}};
  for (const Row& row : rows) {
    auto child =
        hc::platform::Child::start({CRASH_CASE_PROGRAM, {row.filter, "--exact", "--test-threads", "1"}, {}});
    ASSERT_TRUE(child.ok());
    child.value().close_input();
    const auto output = child.value().drain();
    const auto status = child.value().wait();
    ASSERT_TRUE(output.ok());
    ASSERT_TRUE(status.ok());
    EXPECT_NE(status.value(), 0) << row.filter;
    EXPECT_NE(status.value(), 101) << row.filter;
    // The name part, then the case's own output, rescued from its capture buffer.
    EXPECT_NE(output.value().out.find("test " + std::string(row.filter) + " ... " + row.printed),
              std::string::npos)
        << output.value().out;
  }
}

}  // namespace
