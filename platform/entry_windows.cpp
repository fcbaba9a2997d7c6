// wmain on Windows (linked with -municode): the C runtime splits the wide command line, so
// neither the ANSI code page nor shell32.dll's CommandLineToArgvW is involved.
#include "platform/entry.hpp"
#include "platform/interruption.hpp"
#include "platform/wide_windows.hpp"

int wmain(int argc, wchar_t** argv) {
#ifdef HC_ENTRY_HOLDS_INTERRUPTIONS
  hc::platform::hold_interruptions();
#endif
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(hc::platform::to_utf8(argv[i]));
  return hc::program_main(std::move(arguments));
}
