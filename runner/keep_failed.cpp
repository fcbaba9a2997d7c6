// The keep directory and the move of a failed case's staging directory into it.
#include "runner/keep_failed.hpp"

#include <system_error>

#include "platform/result.hpp"
#include "platform/utf8_path.hpp"

namespace hc::runner {

std::variant<std::filesystem::path, RunnerFailure> prepare_keep_dir(std::string_view value) {
  const auto failure = [&](const std::string& why) {
    return RunnerFailure{std::string(setting_name(Setting::keep_failed)) + " is `" + std::string(value) +
                         "`, should be a directory that exists or can be made: " + why};
  };
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(platform::path_from_utf8(value), ec);
  if (ec) return failure(platform::error_from(ec).describe());
  std::filesystem::create_directories(dir, ec);
  if (ec) return failure(platform::error_from(ec).describe());
  if (!std::filesystem::is_directory(dir, ec)) return failure("it is not a directory");
  return dir;
}

CaseKeeper::CaseKeeper(const std::filesystem::path& keep_dir, std::string_view case_name)
    : target_(keep_dir / platform::path_from_utf8(directory_name_for(case_name))) {
  // Hidden, and beside its final place, so that keeping it is one rename.
  auto staging = platform::TempDir::create_in(keep_dir, "." + directory_name_for(case_name) + ".keeping-");
  if (!staging) {
    error_ = staging.error().describe();
    return;
  }
  staging_.emplace(std::move(staging).value());
  kept_.emplace(staging_->path());
}

std::string CaseKeeper::keep() {
  const std::string target = platform::utf8_of(target_);
  if (!staging_) return "warning: the case could not be kept in " + target + ": " + error_.value_or("") + "\n";
  if (auto removed = platform::remove_tree(target_); !removed) {
    return "warning: the case could not be kept in " + target + ", which could not be emptied: " +
           removed.error().describe() + "\n";
  }
  if (auto renamed = staging_->rename_and_keep(target_); !renamed) {
    return "warning: the case could not be kept in " + target + ": " + renamed.error().describe() + "\n";
  }
  std::string lines;
  if (kept_->first_error()) lines += "warning: the kept case is incomplete: " + *kept_->first_error() + "\n";
  return lines + "kept in " + target + "\n";
}

}  // namespace hc::runner
