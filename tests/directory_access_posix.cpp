/*
 * Renders the mode that stat reports, set-ID and sticky bits included, as at least four octal
 * digits, such as "mode 0700".
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tests/directory_access.hpp"

namespace hc::test {

std::string directory_access(const std::filesystem::path& dir) {
  struct stat status {};
  if (stat(dir.c_str(), &status) != 0) return "error " + std::to_string(errno);
  char mode[16];
  std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(status.st_mode & 07777));
  return mode;
}

}  // namespace hc::test
