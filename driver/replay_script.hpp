// The scripts that replay one tool run of a kept case: replay.sh for a POSIX shell and
// replay.cmd for the Windows command interpreter. Both are written from what the run was given
// (program, arguments, variables), never from anything the tool printed, and read the input
// and the home from the files beside them, so they work from any directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hc::driver {

struct ReplayRun {
  std::string program;  // UTF-8, as started
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;  // the variables the run set
  // The case home, UTF-8; a variable equal to it, or to a path below it, points at the fresh
  // copy in the replay, as it pointed at the home in the run.
  std::optional<std::string> home;
};

// The file name of this platform's script, "replay.sh" or "replay.cmd".
std::string_view replay_script_name();
// The text of this platform's script.
std::string replay_script(const ReplayRun& run);

std::string posix_replay_script(const ReplayRun& run);
std::string windows_replay_script(const ReplayRun& run);

// Whether `value` is the home or a path below it; then the rest after the home ("" or a
// separator and more).
std::optional<std::string_view> below_home(std::string_view value, std::string_view home);

}  // namespace hc::driver
