// A broken deliver for the example: it refuses every message, so the case that delivers fails.
#include <cstdio>
#include <string>
#include <vector>

#include "hux/commands.hpp"

namespace hc::hux {

int deliver(const std::vector<std::string>&) {
  std::fputs("hux: deliver refuses every message in this build\n", stderr);
  return 1;
}

}  // namespace hc::hux
