// Standard input, read whole.
#include "hux/standard_input.hpp"

#include <cstdio>

#include "hux/diagnostics.hpp"

namespace hc::hux {

std::string read_standard_input() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
    bytes.append(buffer, got);
    // A short count means end of file or an error; input of exactly 65536 bytes takes a second,
    // empty read.
    if (got < sizeof buffer) break;
  }
  // Without this check, input cut short by a read error would pass as whole.
  if (std::ferror(stdin) != 0) throw Failure("cannot read standard input");
  return bytes;
}

}  // namespace hc::hux
