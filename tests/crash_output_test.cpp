// A case that ends the whole process still shows what it printed.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "tests/test_programs.hpp"

namespace {

TEST(CrashOutput, CapturedOutputIsWrittenBeforeTheProcessEnds) {
  struct Row {
    const char* filter;
    const char* printed;
  };
  for (const Row& row : {Row{"aborts", "printed before abort\n"}, Row{"terminates", "printed before terminate\n"}}) {
    auto child = hc::platform::Child::start({CRASH_CASE_PROGRAM, {row.filter, "--exact", "--test-threads", "1"}, {}});
    ASSERT_TRUE(child.ok());
    child.value().close_input();
    const auto output = child.value().drain();
    const auto status = child.value().wait();
    ASSERT_TRUE(output.ok());
    ASSERT_TRUE(status.ok());
    EXPECT_NE(status.value(), 0) << row.filter;
    EXPECT_NE(status.value(), 101) << row.filter;
    // The name part, then the case's own output, rescued from its capture buffer.
    EXPECT_NE(output.value().out.find("test " + std::string(row.filter) + " ... " + row.printed), std::string::npos)
        << output.value().out;
  }
}

}  // namespace
