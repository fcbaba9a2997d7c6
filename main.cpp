// hook_chain: runs the seven hook cases of the registry and reports them.
#include "cases/registry.hpp"
#include "platform/process_info.hpp"
#include "runner/run_cases.hpp"

int main(int argc, char** argv) {
  return hc::runner::run_cases(hc::platform::program_arguments(argc, argv), hc::cases::registry());
}
