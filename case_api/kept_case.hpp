// Keeping a failed case for inspection: while a case runs with HOOK_CHAIN_KEEP_FAILED set, its
// tool runs and its home are written to a staging directory of its own. The runner decides,
// once the outcome is known, whether it becomes DIR/{case name} or goes. Part of the case API:
// the runner sets it up, the driver and the case home write to it.
// Of the three names of keeping, this is the case's view: where its files go while it runs.
// runner::CaseKeeper makes and then keeps or removes that directory; driver::RunTranscript is
// one tool run written into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hc::case_api {

class KeptCase {
 public:
  explicit KeptCase(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  // The directory for the next tool run, "runs/{n}-{command}", numbered from 1, not yet made.
  std::filesystem::path next_run_dir(std::string_view command);

  // Copies the case home at `home` to "home" as it is now, replacing an earlier copy.
  void keep_home(const std::filesystem::path& home) noexcept;

  // Notes that part of the transcript could not be written; the first such error is kept.
  void note_error(std::string what) noexcept;
  const std::optional<std::string>& first_error() const { return first_error_; }

  // Notes that the run itself ended one of the case's tool runs, or refused to start one, as
  // it ended (fail-fast, an interruption): the case did not fail on its own, so it is not kept.
  void note_ended_by_run() noexcept { ended_by_run_ = true; }
  bool ended_by_run() const { return ended_by_run_; }

 private:
  std::filesystem::path dir_;
  unsigned runs_ = 0;
  std::optional<std::string> first_error_;
  bool ended_by_run_ = false;
};

// The calling thread's kept case, or nullptr when nothing is kept (the setting is unset).
KeptCase* current_kept_case();

// Makes `kept` the calling thread's kept case for its lifetime.
class KeptCaseGuard {
 public:
  explicit KeptCaseGuard(KeptCase* kept);
  ~KeptCaseGuard();
  KeptCaseGuard(const KeptCaseGuard&) = delete;
  KeptCaseGuard& operator=(const KeptCaseGuard&) = delete;

 private:
  KeptCase* previous_;
};

// `name` made fit to be one directory name: every character a file system may refuse or read
// as a separator becomes '_', and "", "." and ".." get a leading '_'.
std::string directory_name_for(std::string_view name);

}  // namespace hc::case_api
