// Too-long paths on POSIX: ENAMETOOLONG, for the whole path or one of its names.
#include <errno.h>

#include <string>

#include "platform/path_error.hpp"

namespace hc::platform {

SysError path_error(int code, const std::filesystem::path& path) {
  SysError error = error_from_code(code);
  if (code == ENAMETOOLONG) {
    error.text = "the path or one of its names is too long for this system (" +
                 std::to_string(path.native().size()) + " bytes): " + path.native();
  }
  return error;
}

}  // namespace hc::platform
