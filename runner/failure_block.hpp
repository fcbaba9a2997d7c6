// The failure block: what a case that stops with a failure, or the runner itself, leaves behind:
// the thread, the place and the report, then once per process a note on how to get a stack
// trace, or the stack trace itself when the user asked for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "runner/case_failure.hpp"

namespace hc::runner {

// The stack-trace setting: absent or "0" gives the one-time note, any other value a trace.
inline constexpr std::string_view kBacktraceSetting = "HOOK_CHAIN_BACKTRACE";

class FailureBlocks {
 public:
  // Looks up an environment setting; nullopt when it is absent.
  using SettingLookup = std::function<std::optional<std::string>(std::string_view name)>;
  // The calling thread's stack, one text per frame.
  using TraceCapture = std::function<std::vector<std::string>()>;

  // The process's environment and stack.
  FailureBlocks();
  FailureBlocks(SettingLookup lookup, TraceCapture trace);

  // "\n{thread line}\n{report}\n", then the note when this is the first block made here and
  // the setting is absent or "0", or the stack trace when the setting has another value. The
  // thread line: "thread '{name}' ({id}) stopped with a failure at {place}:". The trace is
  // `frames` when given, else the stack here.
  std::string make(std::string_view thread_name, std::uint64_t thread_id, std::string_view place,
                   std::string_view report, const std::vector<std::string>& frames = {});

 private:
  SettingLookup lookup_;
  TraceCapture trace_;
  std::atomic<bool> first_{true};
};

// The blocks of this process, which share the one-time note.
FailureBlocks& process_failure_blocks();

// For the worker whose case stopped with `failure`: writes the block for the calling thread,
// named `thread_name`, through print_err (into the case's capture buffer while capturing, else
// to standard error), under a process-wide lock so that blocks never interleave.
void write_failure_block(std::string_view thread_name, const CaseFailure& failure);

// The block for a failure of the runner itself, on the thread `main`, placed at `where` in the
// runner's source. The caller writes it to standard error.
std::string runner_failure_block(std::string_view message,
                                 std::source_location where = std::source_location::current());

}  // namespace hc::runner
