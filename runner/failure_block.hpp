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

#include "case_api/case_failure.hpp"
#include "runner/common/shared_words.hpp"

namespace hc::runner {

class FailureBlocks {
 public:
  // The calling thread's stack, one text per frame.
  using TraceCapture = std::function<std::vector<std::string>()>;

  // The process's environment and stack.
  FailureBlocks();
  // `lookup` gives the stack-trace setting (runner/cli/settings.hpp), read at each block.
  FailureBlocks(EnvLookup lookup, TraceCapture trace);

  // "\n{thread line}\n{report}\n", then the note when this is the first block made here and
  // the stack-trace setting is off, or the stack trace when it is on. The
  // thread line: "thread '{name}' ({id}) stopped with a failure at {place}:". The trace is
  // `frames` when given, else the stack here.
  std::string make(std::string_view thread_name, std::uint64_t thread_id, std::string_view place,
                   std::string_view report, const std::vector<std::string>& frames = {});

 private:
  EnvLookup lookup_;
  TraceCapture trace_;
  std::atomic<bool> first_{true};
};

// The blocks of this process, which share the one-time note.
FailureBlocks& process_failure_blocks();

// For the worker whose case stopped with `failure`: writes the block for the calling thread,
// named `thread_name`, through print_err (into the case's capture buffer while capturing, else
// to standard error), under a process-wide lock so that blocks never interleave. The place is
// the failure's line and column in `source_path`, the case's registered source.
void write_failure_block(std::string_view thread_name, std::string_view source_path,
                         const case_api::CaseFailure& failure);

// The block for a failure of the runner itself, on the thread `main`, placed at the line and
// column of `where` in `source_path`: the calling file as it sits in the repository, written
// with '/' and shown with the platform's separator. The caller writes it to standard error.
std::string runner_failure_block(std::string_view message, std::string_view source_path,
                                 std::source_location where = std::source_location::current());

}  // namespace hc::runner
