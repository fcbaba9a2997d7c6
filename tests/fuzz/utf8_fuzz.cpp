// Lossy UTF-8 decoding against a reference written from the Unicode standard's table of
// well-formed byte sequences: the same output for any bytes, always valid UTF-8, valid input
// unchanged (and moved, not copied), decoding twice the same as once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

struct Range {
  std::uint8_t low;
  std::uint8_t high;
};

// Well-formed sequences by lead byte: the ranges of the lead and of each byte after it.
struct Form {
  Range lead;
  std::size_t length;
  Range second;
};
constexpr Range kTail{0x80, 0xBF};
// clang-format off
constexpr Form kForms[] = {
    {{0x00, 0x7F}, 1, {}},          {{0xC2, 0xDF}, 2, kTail},       {{0xE0, 0xE0}, 3, {0xA0, 0xBF}},
    {{0xE1, 0xEC}, 3, kTail},       {{0xED, 0xED}, 3, {0x80, 0x9F}}, {{0xEE, 0xEF}, 3, kTail},
    {{0xF0, 0xF0}, 4, {0x90, 0xBF}}, {{0xF1, 0xF3}, 4, kTail},      {{0xF4, 0xF4}, 4, {0x80, 0x8F}},
};
// clang-format on

bool in(Range range, std::uint8_t byte) { return byte >= range.low && byte <= range.high; }

// Each maximal subpart of an ill-formed sequence, that is its longest start that could still
// begin a well-formed sequence (at least one byte), becomes one U+FFFD.
std::string reference_decode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const Form* form = nullptr;
    for (const Form& candidate : kForms) {
      if (in(candidate.lead, lead)) form = &candidate;
    }
    std::size_t good = form == nullptr ? 0 : 1;
    while (form != nullptr && good < form->length && i + good < bytes.size() &&
           in(good == 1 ? form->second : kTail, static_cast<std::uint8_t>(bytes[i + good]))) {
      ++good;
    }
    if (form != nullptr && good == form->length) {
      out.append(bytes.substr(i, good));
      i += good;
    } else {
      out.append("\xEF\xBF\xBD");
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string expected = reference_decode(input);
  const bool valid = expected == input;

  const std::string from_view = hc::platform::decode_utf8_lossy(input);
  require(from_view == expected);
  require(hc::platform::is_valid_utf8(input) == valid);
  require(hc::platform::is_valid_utf8(from_view));
  require(hc::platform::decode_utf8_lossy(std::string_view(from_view)) == from_view);

  // A string too long for the small-string buffer owns its bytes, so a move keeps them where
  // they are.
  std::string owned(input);
  const char* const bytes_before = owned.data();
  const bool on_heap = owned.capacity() > std::string().capacity();
  const std::string moved = hc::platform::decode_utf8_lossy(std::move(owned));
  require(moved == expected);
  if (valid && on_heap) require(moved.data() == bytes_before);
  return 0;
}
