// Standard input, read whole.
#include "hux/host_input.hpp"

#include "hux/diagnostics.hpp"
#include "platform/standard_input.hpp"

namespace hc::hux {

std::string read_host_input() {
  auto bytes = platform::read_standard_input();
  // In a hook this Failure leaves open_hook_session before any lookup, and run_hook reports it and
  // returns 0.
  if (!bytes) throw Failure("cannot read standard input: " + bytes.error().describe());
  return std::move(bytes).value();
}

}  // namespace hc::hux
