// main on POSIX: the arguments are bytes already.
#include "platform/entry.hpp"

int main(int argc, char** argv) { return hc::program_main(std::vector<std::string>(argv, argv + argc)); }
