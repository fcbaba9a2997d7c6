// Failure blocks: the thread line, the report, and the one-time note or the stack trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_api/print.hpp"
#include "platform/process_info.hpp"
#include "platform/thread.hpp"
#include "runner/cli/settings.hpp"
#include "runner/failure_block.hpp"

namespace hc::runner {
namespace {

// Checks the exact text of failure blocks, first from separate FailureBlocks objects and then from
// the process-wide functions. The early tests inject a setting lookup and a fixed stack, so whole
// blocks can be compared as strings. A FailureBlocks object remembers between calls to make that
// its note is spent, so the order of calls within a test matters. The last test uses the real
// environment and real threads, so it works out what to expect at run time and compares only the
// start of a block when a trace follows.
FailureBlocks with_setting(std::optional<std::string> value) {
  return FailureBlocks(
      [value](std::string_view name) -> std::optional<std::string> {
        // Any other name reads as absent, so a block that looked up a different setting would fail
        // the tests that expect a trace.
        return name == "HOOK_CHAIN_BACKTRACE" ? value : std::nullopt;
      },
      [] {
        return std::vector<std::string>{"hook_chain(+0x1a2b) [0x55d0]", "libc.so.6(+0x271ca)"};
      });
}

const std::string kNote =
    "note: run with `HOOK_CHAIN_BACKTRACE=1` environment variable to display a backtrace\n";

// A value that is not valid UTF-8 counts as absent, as for every setting.
TEST(FailureBlock, NoteFollowsOnlyTheFirstBlockWhenTheSettingIsAbsentOrZero) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("0"), std::optional<std::string>("\xFF")}) {
    // A new object for each value, because the first block uses up the note.
    FailureBlocks blocks = with_setting(value);
    EXPECT_EQ(blocks.make("hook_check_clears_idle_ready", 4242, "tests/hook_chain.cpp:233:5",
                          "assertion `left == right` failed: exit code\n  left: 1\n right: 0"),
              "\n"
              "thread 'hook_check_clears_idle_ready' (4242) stopped with a failure at "
              "tests/hook_chain.cpp:233:5:\n"
              "assertion `left == right` failed: exit code\n"
              "  left: 1\n"
              " right: 0\n" +
                  kNote)
        << value.value_or("(absent)");
    // The second call on the same object must give the same layout without the note.
    EXPECT_EQ(blocks.make("hook_idle_sets_idle_ready", 17, "tests/hook_chain.cpp:251:9",
                          "assertion failed: idle_ready_exists"),
              "\n"
              "thread 'hook_idle_sets_idle_ready' (17) stopped with a failure at "
              "tests/hook_chain.cpp:251:9:\n"
              "assertion failed: idle_ready_exists\n")
        << value.value_or("(absent)");
  }
}

TEST(FailureBlock, TheTraceTakenAtTheCheckIsTheOneShown) {
  FailureBlocks blocks = with_setting(std::string("1"));
  // Frames passed with the failure win over the injected stack function, whose hook_chain and libc
  // frames must not appear.
  EXPECT_EQ(blocks.make("c", 2, "tests/hook_chain.cpp:9:3", "r", {"check_frame", "case_frame"}),
            "\nthread 'c' (2) stopped with a failure at tests/hook_chain.cpp:9:3:\nr\n"
            "stack backtrace:\n   0: check_frame\n   1: case_frame\n");
}

TEST(FailureBlock, FailingChecksTakeTheStackOnlyWhenAsked) {
  const auto frames_of_a_failure = [] {
    try {
      hc::case_api::fail("r");
    } catch (const hc::case_api::CaseFailure& failure) {
      return failure.frames();
    }
    // Reached only if fail returns without throwing; the one entry then fails the final check for
    // an empty list.
    return std::vector<std::string>{"did not fail"};
  };
  hc::case_api::set_failure_traces(true);
  EXPECT_FALSE(frames_of_a_failure().empty());
  // The same lambda runs again after the switch, so the flag has to take effect at each failure
  // and not just once.
  hc::case_api::set_failure_traces(false);
  EXPECT_TRUE(frames_of_a_failure().empty());
}

TEST(FailureBlock, AnyOtherSettingGivesEveryBlockAStackTrace) {
  for (const char* value : {"1", "full", ""}) {
    FailureBlocks blocks = with_setting(std::string(value));
    const std::string expected_trace =
        "stack backtrace:\n"
        "   0: hook_chain(+0x1a2b) [0x55d0]\n"
        "   1: libc.so.6(+0x271ca)\n";
    EXPECT_EQ(blocks.make("main", 1, "runner/run_cases.cpp:40:7", "bad setting"),
              "\nthread 'main' (1) stopped with a failure at runner/run_cases.cpp:40:7:\n"
              "bad setting\n" +
                  expected_trace)
        << value;
    // Unlike the note, the trace is repeated in later blocks of the same object.
    EXPECT_EQ(blocks.make("main", 1, "runner/run_cases.cpp:40:7", "again"),
              "\nthread 'main' (1) stopped with a failure at runner/run_cases.cpp:40:7:\n"
              "again\n" +
                  expected_trace)
        << value;
  }
}

TEST(FailureBlock, TheNoteIsSpentByTheFirstBlockEvenWithATrace) {
  std::optional<std::string> setting = "1";
  // The lookup captures by reference so the test can change the setting between two blocks.
  FailureBlocks blocks([&setting](std::string_view) { return setting; },
                       [] { return std::vector<std::string>{}; });
  // With no frames, the trace heading still appears, with nothing under it.
  EXPECT_EQ(blocks.make("a", 1, "p:1:1", "first"),
            "\nthread 'a' (1) stopped with a failure at p:1:1:\nfirst\nstack backtrace:\n");
  setting.reset();
  // The setting is now absent, which would bring the note in a first block; its absence shows that
  // the traced block already spent it.
  EXPECT_EQ(blocks.make("a", 1, "p:1:1", "second"),
            "\nthread 'a' (1) stopped with a failure at p:1:1:\nsecond\n");
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The process-wide blocks read the real environment: one test owns them, so the note's one
// appearance is certain. Workers fail at the same moment; each block lands whole in its own
// worker's capture buffer and only one of them carries the note.
TEST(FailureBlock, ProcessBlocksGoThroughEachWorkersCapture) {
  const bool trace_expected =
      backtrace_setting([](std::string_view name) { return platform::environment_variable(name); });
  // Once per process: a repeated run of this test sees no note.
  static bool first_run = true;
  const bool note_expected = !trace_expected && first_run;
  first_run = false;
  const std::string place = "cases/registered.cpp:12:3";

  constexpr std::size_t kWorkers = 8;
  // Both vectors get their full size before a thread starts. Each worker then writes only its own
  // element, without a lock, and the pointer given to its CaptureGuard stays valid.
  std::vector<std::string> captured(kWorkers);
  std::vector<std::uint64_t> ids(kWorkers);
  {
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&, i] {
        // Read inside the worker, because the block must show the id of the thread that writes it.
        ids[i] = platform::current_thread_id();
        case_api::CaptureGuard capture(&captured[i]);
        case_api::print_out("case output\n");
        write_failure_block("case_" + std::to_string(i), "cases/registered.cpp",
                            case_api::CaseFailure("report " + std::to_string(i), case_api::Place{12, 3}));
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  std::size_t notes = 0;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    const std::string block = "case output\n\nthread 'case_" + std::to_string(i) + "' (" +
                              std::to_string(ids[i]) + ") stopped with a failure at " + place + ":\nreport " +
                              std::to_string(i) + "\n";
    if (trace_expected) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the real frames after it are not compared.
      EXPECT_EQ(captured[i].rfind(block + "stack backtrace:\n", 0), 0u) << captured[i];
    } else if (captured[i] == block + kNote) {
      ++notes;
    } else {
      EXPECT_EQ(captured[i], block);
    }
  }
  EXPECT_EQ(notes, note_expected ? 1u : 0u);

  // The runner's own failure: thread `main`, the place in the source that called.
  const std::string id = std::to_string(platform::current_thread_id());
  const char* const source = "tests/failure_block_test.cpp";
  const std::size_t line = __LINE__ + 1;
  const std::string runner_block = runner_failure_block("Duration variable is bad", source);
  // The path is passed with a forward slash but expected with the platform's own separator. The
  // text stops after the line number, so the column is left unchecked.
  const std::string head = "\nthread 'main' (" + id + ") stopped with a failure at tests" +
                           static_cast<char>(std::filesystem::path::preferred_separator) +
                           "failure_block_test.cpp:" + std::to_string(line) + ":";
  EXPECT_EQ(runner_block.rfind(head, 0), 0u) << runner_block;
  EXPECT_EQ(count_of(runner_block, "Duration variable is bad\n"), 1u) << runner_block;
  if (!trace_expected) {
    // The workers' blocks have already spent the process's one note.
    EXPECT_EQ(count_of(runner_block, "note: "), 0u) << runner_block;
  }
}

}  // namespace
}  // namespace hc::runner
