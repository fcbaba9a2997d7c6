// What a case is doing at the moment, for the one failure that nothing else describes: running
// out of memory, which arrives as an exception from wherever the memory was asked for. The
// driver and the fixture mark their long steps; the worker names the step in the failure.
#pragma once

#include <string_view>

namespace hc::case_api {

// Marks `step` (a literal: it must outlive the scope) as the calling thread's step for the
// scope's lifetime. Left in place when the scope ends by an exception, so that the catcher can
// still read it.
class StepScope {
 public:
  explicit StepScope(std::string_view step);
  ~StepScope();
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  const char* previous_;
  int exceptions_;
};

// The step an exception left behind, and forgets it; empty when there is none.
std::string_view take_failed_step();

}  // namespace hc::case_api
