// UTF-8 and UTF-16 conversions for the Windows implementations; private to platform/.
#pragma once

#include <string>
#include <string_view>

namespace hc::platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace hc::platform
