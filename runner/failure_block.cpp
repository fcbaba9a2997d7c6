// Failure blocks, and the one lock that keeps blocks written at the same moment apart.
#include "runner/failure_block.hpp"

#include <mutex>

#include "case_api/print.hpp"
#include "platform/stack_trace.hpp"
#include "platform/thread.hpp"
#include "platform/utf8_path.hpp"
#include "runner/cli/settings.hpp"

namespace hc::runner {
namespace {

// A function-local static is built on the first call, and that construction is thread-safe, so no
// caller can find the mutex not yet made. It isn't recursive: code that runs while it is held must
// not ask for another block through the two functions below.
std::mutex& block_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

FailureBlocks::FailureBlocks()
    : FailureBlocks(process_environment, [] { return platform::capture_stack_trace(); }) {}

FailureBlocks::FailureBlocks(EnvLookup lookup, TraceCapture trace)
    : lookup_(std::move(lookup)), trace_(std::move(trace)) {}

std::string FailureBlocks::make(std::string_view thread_name, std::uint64_t thread_id, std::string_view place,
                                std::string_view report, const std::vector<std::string>& given_frames) {
  std::string block = "\nthread '";
  block.append(thread_name).append("' (").append(std::to_string(thread_id));
  block.append(") stopped with a failure at ").append(place).append(":\n");
  block.append(report).append("\n");
  // The exchange lets just one of several concurrent calls see true. It comes before the setting
  // is read, so a first block that shows a trace uses up the note as well, and later blocks go
  // without it even if the setting is off by then.
  const bool first = first_.exchange(false);
  if (!backtrace_setting(lookup_)) {
    if (first) {
      block.append("note: run with `").append(setting_name(Setting::backtrace));
      block.append("=1` environment variable to display a backtrace\n");
    }
    return block;
  }
  block.append("stack backtrace:\n");
  // The stack is captured only when the setting is on and the failure brought no frames of its
  // own.
  const std::vector<std::string> frames = given_frames.empty() ? trace_() : given_frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::string number = std::to_string(i);
    // Right-aligns the index in four columns: 7 gets three spaces, 12 gets two. The size check
    // keeps the unsigned subtraction from wrapping once an index has five digits.
    if (number.size() < 4) number.insert(0, 4 - number.size(), ' ');
    block.append(number).append(": ").append(frames[i]).append("\n");
  }
  return block;
}

FailureBlocks& process_failure_blocks() {
  static FailureBlocks blocks;
  return blocks;
}

void write_failure_block(std::string_view thread_name, std::string_view source_path,
                         const case_api::CaseFailure& failure) {
  // Made under the lock too, so that the block carrying the one-time note is the first one out.
  const std::lock_guard<std::mutex> hold(block_lock());
  case_api::print_err_lines(process_failure_blocks().make(thread_name, platform::current_thread_id(),
                                                          failure.place().describe(source_path),
                                                          failure.report(), failure.frames()));
}

std::string runner_failure_block(std::string_view message, std::string_view source_path,
                                 std::source_location where) {
  const std::string place =
      case_api::Place::of(where).describe(platform::with_native_separators(source_path));
  const std::lock_guard<std::mutex> hold(block_lock());
  // Uses the same blocks object as the cases, so a runner failure that comes first takes the
  // one-time note.
  return process_failure_blocks().make("main", platform::current_thread_id(), place, message);
}

}  // namespace hc::runner
