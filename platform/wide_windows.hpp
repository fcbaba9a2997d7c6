// UTF-8 and UTF-16 conversions for the Windows implementations; private to platform/.
#pragma once

#include <string>
#include <string_view>

namespace hc::platform {

// UTF-16 of the UTF-8 text `utf8`; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-8 of the UTF-16 text `wide`; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);
// The \\?\ form of an absolute path: no length limit and no reinterpretation of names.
std::wstring extended_path(const std::wstring& path);

}  // namespace hc::platform
