// main on POSIX: the arguments are bytes already.
#include "platform/entry.hpp"
#include "platform/interruption.hpp"

int main(int argc, char** argv) {
#ifdef HC_ENTRY_HOLDS_INTERRUPTIONS
  hc::platform::hold_interruptions();
#endif
  return hc::program_main(std::vector<std::string>(argv, argv + argc));
}
