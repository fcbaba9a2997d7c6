// The data home from the environment.
#include "hux/data_home.hpp"

#include <optional>
#include <string>

#include "hux/diagnostics.hpp"
#include "hux/environment.hpp"
#include "platform/utf8_path.hpp"

namespace hc::hux {

std::filesystem::path data_home() {
  if (const auto explicit_home = setting("QEM_HOME")) return platform::path_from_utf8(*explicit_home);
  // HOME first on every platform: a Windows user who sets it means it, and hosts that set both
  // give them the same value.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const auto home = setting(name)) return platform::path_from_utf8(*home) / ".qem";
  }
  throw Failure("cannot find the data home: none of QEM_HOME, HOME and USERPROFILE is set");
}

std::filesystem::path huxery(const std::filesystem::path& data_home) { return data_home / "huxery"; }

}  // namespace hc::hux
