// The entry point of our programs. The platform's own main (wmain on Windows, so that no
// argument passes through the ANSI code page) hands the command line, as UTF-8 with the
// program's name first, to program_main, which each program defines. Link hc_entry to use it,
// or hc_interrupted_entry for a program that handles interruptions (platform/interruption.hpp):
// its main holds them before anything else, so that one in the first moments waits for the
// program to take it.
#pragma once

#include <string>
#include <vector>

namespace hc {

int program_main(std::vector<std::string> arguments);

}  // namespace hc
