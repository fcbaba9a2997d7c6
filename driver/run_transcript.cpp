// Tool-run transcripts: plain files, one per thing the run was given or gave back, so that a
// user can read, diff and feed them again.
#include "driver/run_transcript.hpp"

#include <string>
#include <system_error>

#include "driver/run_tool.hpp"
#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"

namespace hc::driver {

RunTranscript::RunTranscript(case_api::KeptCase& kept, const ToolRun& run, std::string_view command)
    : kept_(kept) {
  try {
    dir_ = kept_.next_run_dir(command);
    // One level at a time, never the kept case's own directory: an interruption may have removed
    // it, and nothing is made in a kept case once the run is ending.
    std::error_code ec;
    std::filesystem::create_directory(dir_.parent_path(), ec);
    if (!ec) std::filesystem::create_directory(dir_, ec);
    if (ec) {
      kept_.note_error("creating " + platform::utf8_of(dir_) + ": " + platform::error_from(ec).describe());
      return;
    }
    made_ = true;
    if (run.home) {
      if (auto copied = platform::copy_tree(*run.home, dir_ / "home-before"); !copied) {
        kept_.note_error("copying the home before a run: " + copied.error().describe());
      }
    }
    ReplayRun replay{platform::utf8_of(run.program), run.arguments, run.environment_overrides, std::nullopt};
    if (run.home) replay.home = platform::utf8_of(*run.home);
    std::string command_lines = replay.program + "\n";
    for (const std::string& argument : run.arguments) command_lines += argument + "\n";
    write("command", command_lines);
    std::string environment;
    for (const auto& [name, value] : run.environment_overrides) environment += name + "=" + value + "\n";
    write("environment", environment);
    write("stdin", run.input);
    replay_ = std::move(replay);
  } catch (const std::exception& error) {
    kept_.note_error(std::string("writing a run's transcript: ") + error.what());
  }
}

RunTranscript::~RunTranscript() {
  if (!replay_ || !made_) return;
  try {
    const std::string_view script_name = replay_script_name();
    if (!write(script_name, replay_script(*replay_))) return;
    const std::filesystem::path script = dir_ / platform::path_from_utf8(script_name);
    // Runnable by its owner, as `./replay.sh`.
    std::error_code ec;
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    if (ec)
      kept_.note_error("making " + platform::utf8_of(script) +
                       " runnable: " + platform::error_from(ec).describe());
  } catch (const std::exception& error) {
    kept_.note_error(std::string("writing a run's replay script: ") + error.what());
  }
}

void RunTranscript::finish(std::string_view out, std::string_view err, std::int32_t exit_code) {
  try {
    write("stdout", out);
    write("stderr", err);
    write("exit-code", std::to_string(exit_code) + "\n");
  } catch (const std::exception& error) {
    kept_.note_error(std::string("writing a run's transcript: ") + error.what());
  }
}

bool RunTranscript::write(std::string_view name, std::string_view bytes) {
  if (!made_) return false;
  const std::filesystem::path path = dir_ / platform::path_from_utf8(name);
  if (auto written = platform::write_file(path, bytes); !written) {
    kept_.note_error("writing " + platform::utf8_of(path) + ": " + written.error().describe());
    return false;
  }
  return true;
}

}  // namespace hc::driver
