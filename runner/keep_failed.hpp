// Keeping failed cases (HOOK_CHAIN_KEEP_FAILED): the directory made ready before any case runs,
// and, per case, the staging directory its transcripts go to until its outcome decides.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "case_api/kept_case.hpp"
#include "platform/temp_dir.hpp"
#include "runner/settings.hpp"

namespace hc::runner {

// The absolute directory named by `value`, made with its parents if missing; a runner failure
// when it cannot be made or is not a directory.
std::variant<std::filesystem::path, RunnerFailure> prepare_keep_dir(std::string_view value);

// One case's staging directory in the keep directory, removed unless kept.
class CaseKeeper {
 public:
  CaseKeeper(const std::filesystem::path& keep_dir, std::string_view case_name);
  // The kept case to write to while the case runs; nullptr when no staging could be made.
  KeptCase* kept() { return kept_ ? &*kept_ : nullptr; }
  // Makes the staging directory keep_dir/{case name}, replacing an earlier one whole, and
  // returns the lines that end the case's output: "kept in {path}", after a warning when the
  // transcript is incomplete; a warning alone when the case could not be kept.
  std::string keep();

 private:
  std::filesystem::path target_;
  std::optional<platform::TempDir> staging_;
  std::optional<KeptCase> kept_;
  std::optional<std::string> error_;
};

}  // namespace hc::runner
