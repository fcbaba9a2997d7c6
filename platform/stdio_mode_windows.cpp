// The Windows C runtime opens the standard streams in text mode; switch them to binary.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/stdio_mode.hpp"

namespace hc::platform {

void set_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace hc::platform
