// Read through the wide-character block: the narrow one sees the ANSI code page, which cannot
// hold every name.
#include <windows.h>

#include <cwchar>
#include <string_view>

#include "tests/environment_entries.hpp"

namespace hc::test {
namespace {

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> environment_entries() {
  std::vector<std::pair<std::string, std::string>> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Hidden per-drive entries ("=C:=C:\dir") start with '='; the name ends at the next one.
    const std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) {
      entries.emplace_back(to_utf8(text), std::string());
    } else {
      entries.emplace_back(to_utf8(text.substr(0, equals)), to_utf8(text.substr(equals + 1)));
    }
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace hc::test
