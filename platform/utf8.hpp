// Lossy UTF-8 decoding, as the report and the driver show bytes that may not be valid text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/output_text.hpp"
#include "platform/result.hpp"

namespace hc::platform {

// Returns the bytes as valid UTF-8: each maximal ill-formed subpart becomes one U+FFFD.
// Valid input is moved through unchanged, without a copy.
std::string decode_utf8_lossy(std::string&& bytes);
std::string decode_utf8_lossy(std::string_view bytes);
// The same for collected output: valid bytes keep their buffer; invalid ones are decoded into a
// new one, which fails only for want of memory (kind "OutOfMemory").
Result<OutputText> decode_utf8_lossy(OutputText&& bytes);
// The length of the longest prefix of `bytes` that is well-formed UTF-8 and ends with a whole
// sequence, given that the first `known` bytes are: for checking output piece by piece as it
// arrives, while it is still in the cache, so that decoding it later has nothing left to scan.
std::size_t valid_utf8_prefix(std::string_view bytes, std::size_t known = 0);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Whether the UTF-16 code units (wchar_t is one on Windows) hold no unpaired surrogate, so that
// they convert to UTF-8 without loss. A Windows name is any sequence of units: the system does
// not check it for this.
bool is_valid_utf16(std::wstring_view units);

}  // namespace hc::platform
