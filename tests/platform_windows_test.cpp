// Windows specifics of the platform layer: stack traces that end at the thread's start, the
// processor count under an affinity mask, whole-file writes over hidden files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/stack_trace.hpp"
#include "platform/temp_dir.hpp"
#include "platform/thread.hpp"

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// What the system runs before a thread's own start function is not part of its trace.
TEST(StackTrace, EndsAtTheThreadsStartAndGivesAddressesForAddr2line) {
  std::vector<std::string> on_worker;
  std::thread worker([&] { on_worker = hc::platform::capture_stack_trace(); });
  worker.join();
  std::vector<std::string> on_main = hc::platform::capture_stack_trace();
  for (const std::vector<std::string>* trace : {&on_worker, &on_main}) {
    ASSERT_FALSE(trace->empty());
    std::string all;
    for (const std::string& frame : *trace) all += frame + "\n";
    for (const std::string& frame : *trace) {
      EXPECT_NE(lower(frame).rfind("ntdll.dll", 0), 0U) << all;
      EXPECT_NE(lower(frame).rfind("kernel32.dll", 0), 0U) << all;
    }
    // The innermost frame is this test program's, with an address in its file's own terms.
    EXPECT_EQ(trace->front().rfind("platform_test.exe+0x", 0), 0U) << all;
    EXPECT_NE(trace->front().find(" (addr2line 0x"), std::string::npos) << all;
  }
}

TEST(LogicalProcessors, CountsOnlyTheProcessorsOfTheAffinityMask) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  const unsigned restricted = hc::platform::logical_processors();
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
  EXPECT_EQ(restricted, 1U);
  EXPECT_GE(hc::platform::logical_processors(), 1U);
}

TEST(WriteFile, ReplacesAHiddenFileAndKeepsItHidden) {
  auto dir = hc::platform::TempDir::create("write-file-");
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path file = dir.value().path() / "hidden";
  ASSERT_TRUE(hc::platform::write_file(file, "old and longer").ok());
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const hc::platform::Result<void> written = hc::platform::write_file(file, "new");
  ASSERT_TRUE(written.ok()) << written.error().describe();
  auto content = hc::platform::read_file(file);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content.value(), "new");
  EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

}  // namespace
