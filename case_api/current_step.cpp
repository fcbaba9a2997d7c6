// The step of each thread: a plain pointer to a literal, as with capture (see print.hpp).
#include "case_api/current_step.hpp"

#include <exception>

namespace hc::case_api {
namespace {

thread_local const char* current = nullptr;

}  // namespace

StepScope::StepScope(std::string_view step) : previous_(current), exceptions_(std::uncaught_exceptions()) {
  current = step.data();
}

StepScope::~StepScope() {
  if (std::uncaught_exceptions() == exceptions_) current = previous_;
}

std::string_view take_failed_step() {
  const char* step = current;
  current = nullptr;
  return step == nullptr ? std::string_view() : std::string_view(step);
}

}  // namespace hc::case_api
