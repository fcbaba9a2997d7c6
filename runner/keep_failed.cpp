// The keep directory and the move of a failed case's staging directory into it.
#include "runner/keep_failed.hpp"

#include <atomic>
#include <system_error>

#include "platform/file.hpp"
#include "platform/result.hpp"
#include "platform/utf8_path.hpp"
#include "runner/cli/settings.hpp"

namespace hc::runner {
namespace {

std::atomic<void (*)(KeepStep)> step_observer{nullptr};

// `text` with every mention of the staging directory `staging` made relative to it.
std::string within_copy(std::string text, const std::filesystem::path& staging) {
  const std::string prefix =
      platform::utf8_of(staging) + static_cast<char>(std::filesystem::path::preferred_separator);
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
    text.erase(at, prefix.size());
  return text;
}

void observe(KeepStep step) {
  if (auto* observer = step_observer.load()) observer(step);
}

}  // namespace

OrFailure<std::filesystem::path> prepare_keep_dir(std::string_view value) {
  const auto failure = [&](const std::string& why) {
    return RunnerFailure{std::string(setting_name(Setting::keep_failed)) + " is `" + std::string(value) +
                         "`, should be a directory that exists or can be made: " + why};
  };
  // Normalized before anything is made in it: Windows' long-path form takes a path literally,
  // so a '/', "." or ".." left in it would name something else.
  const platform::Result<std::filesystem::path> full = platform::full_path(platform::path_from_utf8(value));
  if (!full) return failure(full.error().describe());
  const std::filesystem::path& dir = full.value();
  // The copies are named by this path in the report and in their replay scripts: the value is
  // text, but a relative one takes the working directory's name in front.
  if (!platform::path_is_text(dir)) {
    return RunnerFailure{std::string(setting_name(Setting::keep_failed)) + " is `" + std::string(value) +
                         "`, relative to a working directory whose name is not text, should name a "
                         "directory."};
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failure(platform::error_from(ec).describe());
  if (!std::filesystem::is_directory(dir, ec)) return failure("it is not a directory");
  return dir;
}

CaseKeeper::CaseKeeper(const std::filesystem::path& keep_dir, std::string_view case_name)
    : target_(keep_dir / platform::path_from_utf8(case_api::directory_name_for(case_name))) {
  // Hidden, and beside its final place, so that keeping it is a rename. A rename keeps the
  // directory's access, so it is made with what the keep directory gives anything made in it:
  // a teammate or an artifact step under another account reads the kept case as it reads the
  // directory (a case home's private access is for the temporary directory).
  const std::string name = case_api::directory_name_for(case_name);
  const std::string prefix = "." + name + ".keeping-";
  auto staging = platform::TempDir::create_in(keep_dir, prefix, platform::TempDir::Access::as_made_there);
  if (!staging) {
    error_ = staging.error().describe();
    return;
  }
  staging_.emplace(std::move(staging).value());
  // Where the copy goes when the case's place cannot be had: a name no other keep has, as the
  // staging directory's is unique.
  const std::string unique = platform::utf8_of(staging_->path().filename()).substr(prefix.size());
  beside_ = staging_->path().parent_path() / platform::path_from_utf8(name + ".kept-" + unique);
  kept_.emplace(staging_->path());
}

KeepOutcome CaseKeeper::keep() {
  const std::string target = platform::utf8_of(target_);
  const auto not_kept = [&](const std::string& why) {
    return KeepOutcome{{}, "warning: the case could not be kept in " + target + ": " + why + "\n", {}};
  };
  if (!staging_) return not_kept(error_.value_or(""));
  if (kept_->ended_by_run()) return {};
  // A copy with a part missing would pass for the whole one: the earlier copy stays instead.
  // The error names its file within the copy, since the staging directory goes now.
  if (const auto& error = kept_->first_error()) return not_kept(within_copy(*error, staging_->path()));
  observe(KeepStep::staged);
  platform::TempDir::ReplaceSteps steps;
  steps.at_step = [](platform::TempDir::ReplaceStep step) {
    observe(step == platform::TempDir::ReplaceStep::moved_aside ? KeepStep::moved_aside : KeepStep::moved_in);
  };
  auto replaced = staging_->replace(target_, beside_, steps);
  if (!replaced) {
    // The run is ending and says so itself: this case may have failed of it.
    if (platform::is_run_ending(replaced.error())) return {};
    return not_kept(replaced.error().describe());
  }
  const platform::TempDir::Replaced& where = replaced.value();
  if (where.new_at.empty()) return not_kept(where.not_in_place->describe() + "; the new copy is gone");
  const std::string kept_at = platform::utf8_of(where.new_at);
  KeepOutcome outcome{"kept in " + kept_at + "\n", {}, kept_at};
  if (where.not_in_place) {
    // The new copy is evidence too: it stays, under a name of its own, and the line says where.
    outcome.warning = "warning: the case could not be kept in " + target + ": " +
                      where.not_in_place->describe() + "; it is kept in " + kept_at;
    if (where.earlier_left) {
      outcome.warning += "; the earlier copy could not be put back (" +
                         where.earlier_left->second.describe() + ") and is in " +
                         platform::utf8_of(where.earlier_left->first);
    }
    outcome.warning += "\n";
    return outcome;
  }
  // What the staging directory holds now is the earlier copy, if there was one.
  observe(KeepStep::removing_old);
  staging_.reset();
  return outcome;
}

void set_keep_step_observer(void (*observer)(KeepStep)) { step_observer.store(observer); }

}  // namespace hc::runner
