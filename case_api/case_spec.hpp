// One entry of a case registry: what the runner needs to select, run and report a case. It sits
// in the case API, as cases and the runner both use it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hc::case_api {

enum class CaseKind { unit, integration, doctest };

struct ExpectsFailure {
  enum class Mode { no, yes, yes_with_text };
  Mode mode = Mode::no;
  std::string_view text;  // with yes_with_text: what the failure report must contain
};

// What a case's `run` returns: nothing on success, or a failure text. A case may also stop
// with a CaseFailure (case_api/case_failure.hpp).
using CaseResult = std::optional<std::string>;

struct CaseSpec {
  std::string_view name;
  std::string_view source_path;
  unsigned start_line = 0;
  unsigned start_col = 0;
  unsigned end_line = 0;
  unsigned end_col = 0;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  ExpectsFailure expects_failure;
  CaseKind kind = CaseKind::integration;
  CaseResult (*run)() = nullptr;
};

}  // namespace hc::case_api
