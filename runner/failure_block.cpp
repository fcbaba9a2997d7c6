// Failure blocks, and the one lock that keeps blocks written at the same moment apart.
#include "runner/failure_block.hpp"

#include <filesystem>
#include <mutex>

#include "platform/process_info.hpp"
#include "platform/stack_trace.hpp"
#include "platform/thread.hpp"
#include "runner/print.hpp"

namespace hc::runner {
namespace {

std::mutex& block_lock() {
  static std::mutex lock;
  return lock;
}

// The repository's root as the compiler was given it, found from this file's own path.
std::string_view source_root() {
  const std::string_view self = std::source_location::current().file_name();
  for (const std::string_view suffix : {"runner/failure_block.cpp", "runner\\failure_block.cpp"}) {
    if (self.ends_with(suffix)) return self.substr(0, self.size() - suffix.size());
  }
  return {};
}

// A source file as it sits in the repository ("runner/run_cases.cpp"), with the platform's
// separator.
std::string repository_path(std::string_view file) {
  const std::string_view root = source_root();
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  std::string path(file);
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  for (char& c : path) {
    if (c == '/' || c == '\\') c = separator;
  }
  return path;
}

}  // namespace

FailureBlocks::FailureBlocks()
    : FailureBlocks([](std::string_view name) { return platform::environment_variable(name); },
                    [] { return platform::capture_stack_trace(); }) {}

FailureBlocks::FailureBlocks(SettingLookup lookup, TraceCapture trace)
    : lookup_(std::move(lookup)), trace_(std::move(trace)) {}

std::string FailureBlocks::make(std::string_view thread_name, std::uint64_t thread_id,
                                std::string_view place, std::string_view report,
                                const std::vector<std::string>& given_frames) {
  std::string block = "\nthread '";
  block.append(thread_name).append("' (").append(std::to_string(thread_id));
  block.append(") stopped with a failure at ").append(place).append(":\n");
  block.append(report).append("\n");
  const bool first = first_.exchange(false);
  const std::optional<std::string> setting = lookup_(kBacktraceSetting);
  if (!setting || *setting == "0") {
    if (first) {
      block.append("note: run with `").append(kBacktraceSetting);
      block.append("=1` environment variable to display a backtrace\n");
    }
    return block;
  }
  block.append("stack backtrace:\n");
  const std::vector<std::string> frames = given_frames.empty() ? trace_() : given_frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::string number = std::to_string(i);
    if (number.size() < 4) number.insert(0, 4 - number.size(), ' ');
    block.append(number).append(": ").append(frames[i]).append("\n");
  }
  return block;
}

FailureBlocks& process_failure_blocks() {
  static FailureBlocks blocks;
  return blocks;
}

void write_failure_block(std::string_view thread_name, const CaseFailure& failure) {
  // Made under the lock too, so that the block carrying the one-time note is the first one out.
  const std::lock_guard<std::mutex> hold(block_lock());
  print_err(process_failure_blocks().make(thread_name, platform::current_thread_id(),
                                          failure.place().describe(), failure.report(), failure.frames()));
}

std::string runner_failure_block(std::string_view message, std::source_location where) {
  const std::string place = repository_path(where.file_name()) + ":" +
                            std::to_string(where.line()) + ":" + std::to_string(where.column());
  const std::lock_guard<std::mutex> hold(block_lock());
  return process_failure_blocks().make("main", platform::current_thread_id(), place, message);
}

}  // namespace hc::runner
