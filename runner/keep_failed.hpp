// Keeping failed cases (HOOK_CHAIN_KEEP_FAILED): the directory made ready before any case runs,
// and, per case, the staging directory its transcripts go to until its outcome decides.
// CaseKeeper is the runner's side: it owns a case's staging directory, which the case sees as
// its case_api::KeptCase and fills with driver::RunTranscripts, and keeps or removes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "case_api/kept_case.hpp"
#include "platform/temp_dir.hpp"
#include "runner/common/shared_words.hpp"

namespace hc::runner {

// The absolute directory named by `value`, made with its parents if missing; a runner failure
// when it cannot be made or is not a directory, or when the absolute path is not text (a
// relative value in a working directory whose name is not), before anything is made.
OrFailure<std::filesystem::path> prepare_keep_dir(std::string_view value);

// What keeping a case gives the report.
struct KeepOutcome {
  std::string output;   // "kept in {path}\n", for the end of the case's output
  std::string warning;  // for standard error: the case could not be kept, and why
  std::string kept_at;  // where the copy is, when one was kept
};

// One case's staging directory in the keep directory, removed unless kept.
class CaseKeeper {
 public:
  CaseKeeper(const std::filesystem::path& keep_dir, std::string_view case_name);
  // The kept case to write to while the case runs; nullptr when no staging could be made.
  case_api::KeptCase* kept() { return kept_ ? &*kept_ : nullptr; }
  // Puts the staged copy in the place of keep_dir/{case name}, whole, when it is complete; an
  // earlier copy stays whole until then and goes after. When that place cannot be had (the
  // earlier copy is held, or another run keeps the same case again and again), the copy is
  // kept beside it as keep_dir/{case name}.kept-{unique}, and the warning says so. A case
  // whose tool runs the run itself ended (fail-fast, an interruption, a broken output) keeps
  // nothing and says nothing, and so does any case once the run is ending (its tool may have
  // been ended by the same console event before the ending got to it): the earlier copy stays
  // whole.
  KeepOutcome keep();

 private:
  std::filesystem::path target_;
  std::filesystem::path beside_;
  std::optional<platform::TempDir> staging_;
  std::optional<case_api::KeptCase> kept_;
  std::optional<std::string> error_;
};

// The moments of keeping a case, in order: the copy staged whole, the earlier copy moved
// aside, the new one moved in, the earlier one about to be removed.
enum class KeepStep { staged, moved_aside, moved_in, removing_old };
// Calls `observer` at every step of every keep from now on; for a test build that interrupts
// itself there. nullptr: none.
void set_keep_step_observer(void (*observer)(KeepStep));

}  // namespace hc::runner
