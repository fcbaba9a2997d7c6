// Exclusive creation and atomic replacement on POSIX.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/descriptor_posix.hpp"
#include "platform/private_file.hpp"

namespace hc::platform {

Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL with O_CREAT never follows a link at the name; O_NOFOLLOW says so twice.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.open()) return last_error();
  if (auto written = write_all_fd(file.get(), bytes); !written) return written;
  return file.close();
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace hc::platform
