// The failure stop: what a failing check or step throws to end its case, and the report texts
// of the three kinds of check. Cases, the fixture and the driver throw it; the runner's worker
// catches it and writes the failure block.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace hc::case_api {

// Where a check failed: the line and column of the check. The file named with them is the
// failing case's registered source (CaseSpec::source_path), which the worker knows and the
// check does not.
struct Place {
  unsigned line = 0;
  unsigned column = 0;

  // "{source_path}:{line}:{column}".
  std::string describe(std::string_view source_path) const;
  static Place of(const std::source_location& location);
};

class CaseFailure : public std::exception {
 public:
  CaseFailure(std::string report, Place place, std::vector<std::string> frames = {})
      : report_(std::move(report)), place_(place), frames_(std::move(frames)) {}
  const char* what() const noexcept override { return report_.c_str(); }
  const std::string& report() const { return report_; }
  const Place& place() const { return place_; }
  // The stack where the check failed, when stack traces are asked for; else empty.
  const std::vector<std::string>& frames() const { return frames_; }

 private:
  std::string report_;
  Place place_;
  std::vector<std::string> frames_;
};

// Whether failing checks take the stack with them (for failure blocks with a stack trace). The
// runner turns it on from its setting; by the time the block is written the stack has unwound.
void set_failure_traces(bool on);

// Ends the case with `report` as it stands.
[[noreturn]] void fail(std::string report, std::source_location where = std::source_location::current());

// Message check: the report is `message`.
void check(bool condition, std::string_view message,
           std::source_location where = std::source_location::current());

// Bare check: the report is "assertion failed: " and the condition as the case states it.
void check_bare(bool condition, std::string_view condition_text,
                std::source_location where = std::source_location::current());

// Equality check with a message: "assertion `left == right` failed: {message}\n  left: {actual}\n right: {expected}".
void check_eq(std::int64_t actual, std::int64_t expected, std::string_view message,
              std::source_location where = std::source_location::current());
// Equality check without a message: "assertion `left == right` failed\n  left: ...\n right: ...".
void check_eq(std::int64_t actual, std::int64_t expected,
              std::source_location where = std::source_location::current());

// Step failure: "{step} returned an error: {description}".
[[noreturn]] void fail_step(std::string_view step, std::string_view description,
                            std::source_location where = std::source_location::current());

}  // namespace hc::case_api
