// The transcript of one tool run of a case that may be kept: the home just before the run, what
// the run was given, what the tool gave back, and a script that replays it. Written only while
// the runner keeps failed cases (case_api::current_kept_case()).
// The driver's side of keeping: one RunTranscript per tool run, in the case_api::KeptCase
// directory that runner::CaseKeeper owns and keeps or removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "case_api/kept_case.hpp"
#include "driver/replay_script.hpp"

namespace hc::driver {

struct ToolRun;

class RunTranscript {
 public:
  // Writes runs/{n}-{command}/ with home-before/, command, environment and stdin. Failures are
  // noted in `kept`, never thrown: keeping must not change a case.
  RunTranscript(case_api::KeptCase& kept, const ToolRun& run, std::string_view command);
  RunTranscript(const RunTranscript&) = delete;
  RunTranscript& operator=(const RunTranscript&) = delete;
  // Writes the replay script last, however the run ended: a script beside the files says they
  // are all there.
  ~RunTranscript();

  // Adds stdout, stderr (raw bytes) and exit-code.
  void finish(std::string_view out, std::string_view err, std::int32_t exit_code);

 private:
  // Whether the file was written; a failure is noted in kept_.
  bool write(std::string_view name, std::string_view bytes);
  case_api::KeptCase& kept_;
  std::filesystem::path dir_;
  bool made_ = false;
  std::optional<ReplayRun> replay_;
};

}  // namespace hc::driver
