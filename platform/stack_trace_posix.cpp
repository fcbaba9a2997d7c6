// Stack traces from glibc's backtrace(). Symbols show only for exported functions; the module
// and offset are enough for addr2line.
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include "platform/stack_trace.hpp"

namespace hc::platform {

std::vector<std::string> capture_stack_trace(unsigned skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  char** symbols = backtrace_symbols(frames, count);
  std::vector<std::string> trace;
  for (int i = static_cast<int>(skip) + 1; i < count; ++i) {
    if (symbols != nullptr) {
      trace.emplace_back(symbols[i]);
    } else {
      char address[32];
      std::snprintf(address, sizeof address, "%p", frames[i]);
      trace.emplace_back(address);
    }
  }
  std::free(symbols);
  return trace;
}

}  // namespace hc::platform
