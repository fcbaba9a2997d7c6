// Whole files on POSIX.
#include <errno.h>
#include <fcntl.h>

#include "platform/descriptor_posix.hpp"
#include "platform/file.hpp"
#include "platform/path_error.hpp"

namespace hc::platform {

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The umask narrows 0666, which counts only when the file is created; an existing file keeps its
  // permissions.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.open()) return path_error(errno, path);
  if (auto written = write_all_fd(file.get(), bytes); !written) return written;
  // Returned rather than left to the destructor: some file systems report a failed write only at
  // close.
  return file.close();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.open()) return path_error(errno, path);
  std::string content;
  if (auto read = read_to_end_fd(file.get(), content); !read) return read.error();
  return content;
}

Result<std::filesystem::path> full_path(const std::filesystem::path& path) {
  std::error_code ec;
  // Only puts the working directory in front: from /w, a/../b becomes /w/a/../b, and nothing need
  // exist there.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return error_from(ec);
  return absolute;
}

}  // namespace hc::platform
