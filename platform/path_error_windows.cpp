// Too-long paths on Windows. Unless long paths are enabled for the system (LongPathsEnabled)
// and the program (its manifest says longPathAware), a path takes at most 259 characters, 247
// for a directory being created; past that the calls fail with "path not found". Where they
// are enabled, that error means what it says.
#include <windows.h>

#include <string>

#include "platform/path_error.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {

namespace {

// RtlAreLongPathsEnabled (ntdll, Windows 10 1607 on) says whether both the system and this
// program take long paths; where it is missing, they are off.
bool long_paths_enabled() {
  static const bool enabled = [] {
    using AreEnabled = BOOLEAN(NTAPI*)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    FARPROC found = GetProcAddress(ntdll, "RtlAreLongPathsEnabled");
    if (found == nullptr) return false;
    return reinterpret_cast<AreEnabled>(reinterpret_cast<void*>(found))() != FALSE;
  }();
  return enabled;
}

}  // namespace

SysError path_error(int code, const std::filesystem::path& path) {
  SysError error = error_from_code(code);
  if (is_windows_path_too_long(code, path.native().size(), long_paths_enabled())) {
    error.kind = "InvalidFilename";
    error.text = "the path is too long for this system (" + std::to_string(path.native().size()) +
                 " characters; without long paths enabled Windows takes 259, 247 for a new directory): " +
                 utf8_of(path);
  }
  return error;
}

}  // namespace hc::platform
