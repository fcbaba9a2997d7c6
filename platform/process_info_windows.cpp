// Facts about this process on Windows, read through the wide-character interfaces: the narrow
// ones see the ANSI code page, which cannot hold every name.
#include <windows.h>

#include <cwchar>

#include "platform/process_info.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

// UTF-16 that converts to UTF-8 without loss: no unpaired surrogate.
bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::wstring wide_name = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;  // not set
      value.clear();
      break;
    }
    // A value that fits gives its length; one that does not, the size it needs with its NUL.
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);
  }
  if (!is_valid_utf16(value)) return std::nullopt;
  return to_utf8(value);
}

bool environment_variable_is_set(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
    return false;
  }
  // The size a set variable needs counts its NUL, so it is never 0.
  return GetEnvironmentVariableW(to_wide(name).c_str(), nullptr, 0) != 0;
}

}  // namespace hc::platform
