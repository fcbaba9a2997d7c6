// The words the runner's parts share: the environment as they read it, the failure that stops a
// run before any case starts, a value or that failure, and a case a run has selected. Kept apart
// from the command line and the settings, so that a part needing only these words (the keeper,
// the failure blocks) takes nothing else with them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "case_api/case_spec.hpp"
#include "platform/process_info.hpp"
#include "platform/result.hpp"

namespace hc::runner {

// One environment variable as a lookup finds it: not set, set to a value, or set to something
// that is not text (on Windows, a value that has no UTF-8 form).
class EnvValue {
 public:
  // A value, or nullopt for a variable that is not set: what a lookup that meets no other
  // kind of value (a test's table) returns.
  EnvValue(std::optional<std::string> value) : value_(std::move(value)), set_(value_.has_value()) {}
  static EnvValue set_but_not_text() {
    EnvValue value(std::nullopt);
    value.set_ = true;
    return value;
  }

  // The value as it was found, which may still not be valid UTF-8; nullopt when the variable is
  // not set or not text.
  const std::optional<std::string>& value() const { return value_; }
  // Whether the variable is set at all, to an empty value or one that is not text included.
  bool set() const { return set_; }

 private:
  std::optional<std::string> value_;
  bool set_ = false;
};

// Reads one environment variable; process_environment reads the process's own.
using EnvLookup = std::function<EnvValue(std::string_view)>;

inline EnvValue process_environment(std::string_view name) {
  if (std::optional<std::string> value = platform::environment_variable(name))
    return EnvValue(std::move(value));
  return platform::environment_variable_is_set(name) ? EnvValue::set_but_not_text() : EnvValue(std::nullopt);
}

// A bad environment setting or keep directory: write a failure block for the thread `main` with
// this message (the place is the runner's own) to standard error, status 101.
struct RunnerFailure {
  std::string message;
};

// A value, or the runner failure that stopped reading it: what every fallible setting, the
// thread count and the keep directory return. The platform's value-or-error, with the runner's
// failure as its error.
template <class T>
class [[nodiscard]] OrFailure : public platform::Result<T, RunnerFailure> {
 public:
  using platform::Result<T, RunnerFailure>::Result;
  const RunnerFailure& failure() const { return this->error(); }
};

// A registry case a run or a listing takes.
struct SelectedCase {
  const case_api::CaseSpec* case_spec = nullptr;  // points into the registry
  bool ignore = false;  // the case's ignore mark after --ignored / --include-ignored
};

}  // namespace hc::runner
