// Read from `environ`: the tests that use this never change their own environment, so it still
// holds what the process was started with.
#include "tests/environment_entries.hpp"

extern "C" {
extern char** environ;
}

namespace hc::test {

std::vector<std::pair<std::string, std::string>> environment_entries() {
  std::vector<std::pair<std::string, std::string>> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      entries.emplace_back(text, std::string());
    } else {
      entries.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return entries;
}

}  // namespace hc::test
