// Report texts of the checks, and the place a failing check names.
#include "case_api/case_failure.hpp"

#include <atomic>
#include <string>

#include "platform/stack_trace.hpp"

namespace hc::case_api {

std::string Place::describe(std::string_view source_path) const {
  return std::string(source_path) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

Place Place::of(const std::source_location& location) {
  return Place{static_cast<unsigned>(location.line()), static_cast<unsigned>(location.column())};
}

namespace {
// Shared by all threads, unlike the thread-local pointers elsewhere in the case API, hence atomic.
std::atomic<bool> failure_traces{false};
}  // namespace

void set_failure_traces(bool on) { failure_traces = on; }

// The stack is taken before the throw, since unwinding destroys the frames it would show. With
// traces off, the failure carries an empty frame list.
void fail(std::string report, std::source_location where) {
  std::vector<std::string> frames;
  if (failure_traces) frames = platform::capture_stack_trace(1);
  throw CaseFailure(std::move(report), Place::of(where), std::move(frames));
}

// `where` is handed on explicitly: left out, its default would name this line instead of the
// caller's. The message is copied into a string only on failure.
void check(bool condition, std::string_view message, std::source_location where) {
  if (!condition) fail(std::string(message), where);
}

void check_bare(bool condition, std::string_view condition_text, std::source_location where) {
  if (!condition) fail("assertion failed: " + std::string(condition_text), where);
}

namespace {

// The uneven indents line up the two colons: 3 against 5 gives "  left: 3" above " right: 5".
std::string equality_report(std::string first_line, std::int64_t actual, std::int64_t expected) {
  return first_line + "\n  left: " + std::to_string(actual) + "\n right: " + std::to_string(expected);
}

}  // namespace

// Both values are converted to signed 64-bit before they are compared, and the report prints the
// converted values.
void check_eq(std::int64_t actual, std::int64_t expected, std::string_view message,
              std::source_location where) {
  if (actual != expected) {
    fail(equality_report("assertion `left == right` failed: " + std::string(message), actual, expected),
         where);
  }
}

void check_eq(std::int64_t actual, std::int64_t expected, std::source_location where) {
  if (actual != expected) {
    fail(equality_report("assertion `left == right` failed", actual, expected), where);
  }
}

// Step "open" with description "denied" reports "open returned an error: denied".
void fail_step(std::string_view step, std::string_view description, std::source_location where) {
  fail(std::string(step) + " returned an error: " + std::string(description), where);
}

}  // namespace hc::case_api
