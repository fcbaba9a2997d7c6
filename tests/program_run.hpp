// Running one of our programs as a child in tests: its status and both outputs, with a
// temporary directory of its own so that leftovers show.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cases/registry.hpp"
#include "tests/test_programs.hpp"

namespace hc::test {

namespace fs = std::filesystem;

// The program's case names, in registry order.
inline const std::vector<std::string> kAllCases = [] {
  std::vector<std::string> names;
  for (const case_api::CaseSpec& case_spec : cases::registry()) names.emplace_back(case_spec.name);
  return names;
}();

struct ProgramRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `program` with `temp` as its temporary directory; its input is empty.
ProgramRun run_program(const fs::path& program, std::vector<std::string> arguments,
                       std::vector<std::pair<std::string, std::string>> environment, const fs::path& temp);

// Whether the temporary directory `dir` holds nothing a run should have removed. The thread
// sanitizer's runtime keeps a file of its own there while an instrumented tool starts up
// (tsan.rodata.{pid}); a tool that a run ends at that moment cannot remove it, and it is none
// of hook_chain's.
bool nothing_left(const fs::path& dir);

// The report with what changes from run to run masked: thread ids and times.
std::string masked(std::string report);

}  // namespace hc::test
