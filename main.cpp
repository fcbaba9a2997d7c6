// hook_chain: runs the seven hook cases of the registry and reports them.
#include "cases/registry.hpp"
#include "platform/entry.hpp"
#include "runner/run_cases.hpp"

int hc::program_main(std::vector<std::string> arguments) {
  return hc::runner::run_cases(arguments, hc::cases::registry());
}
