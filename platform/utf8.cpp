// Lossy UTF-8: each maximal ill-formed subpart becomes one U+FFFD, and decoding resumes at the
// byte that broke the sequence.
#include "platform/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hc::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart there (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) {
      bad = k;
      return 0;
    }
    const std::uint8_t next = byte(i + k);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      bad = k;
      return 0;
    }
  }
  return length;
}

// Whether the eight bytes at `i` are all ASCII.
bool ascii_word_at(std::string_view bytes, std::size_t i) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes.data() + i, sizeof word);
  return (word & 0x8080808080808080U) == 0;
}

// Whether the 32 bytes at `i` are all ASCII: four words tested together, with one branch.
bool ascii_block_at(std::string_view bytes, std::size_t i) {
  std::uint64_t words[4];
  std::memcpy(words, bytes.data() + i, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080U) == 0;
}

// Offset of the first ill-formed byte, or the size when there is none.
std::size_t first_invalid(std::string_view bytes) {
  std::size_t i = 0;
  std::size_t bad = 0;
  while (i < bytes.size()) {
    // A tool's output is mostly ASCII, and may run to gigabytes: skip it 32 bytes at a time,
    // then a word at a time.
    while (bytes.size() - i >= 32 && ascii_block_at(bytes, i)) i += 32;
    while (bytes.size() - i >= 8 && ascii_word_at(bytes, i)) i += 8;
    if (i == bytes.size()) break;
    const std::size_t length = sequence_at(bytes, i, bad);
    if (length == 0) return i;
    i += length;
  }
  return i;
}

// Hands `append` the bytes with each ill-formed subpart replaced, valid runs whole; `bad_at` is
// the first ill-formed byte. False as soon as `append` fails.
template <class Append>
bool repair(std::string_view bytes, std::size_t bad_at, Append&& append) {
  std::size_t start = 0;
  for (;;) {
    if (!append(bytes.substr(start, bad_at - start))) return false;
    if (bad_at == bytes.size()) return true;
    std::size_t bad = 0;
    (void)sequence_at(bytes, bad_at, bad);
    if (!append(kReplacement)) return false;
    start = bad_at + bad;
    bad_at = start + first_invalid(bytes.substr(start));
  }
}

std::string repair(std::string_view bytes, std::size_t valid_prefix) {
  std::string out;
  out.reserve(bytes.size() + 16);
  repair(bytes, valid_prefix, [&out](std::string_view part) {
    out.append(part);
    return true;
  });
  return out;
}

}  // namespace

std::string decode_utf8_lossy(std::string&& bytes) {
  const std::size_t valid = first_invalid(bytes);
  if (valid == bytes.size()) return std::move(bytes);
  return repair(bytes, valid);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const std::size_t valid = first_invalid(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  return repair(bytes, valid);
}

Result<OutputText> decode_utf8_lossy(OutputText&& bytes) {
  const std::string_view text = bytes.view();
  const std::size_t valid = valid_utf8_prefix(text, bytes.valid_utf8_prefix());
  if (valid == text.size()) return std::move(bytes);
  GrowingBuffer decoded;
  // Usually one replacement in a text as long: room for all of it at once.
  if (auto room = decoded.room(text.size() + kReplacement.size()); !room) return room.error();
  Result<void> appended;
  repair(text, valid, [&](std::string_view part) {
    appended = decoded.append(part);
    return appended.ok();
  });
  if (!appended) return appended.error();
  return OutputText(std::move(decoded));
}

std::size_t valid_utf8_prefix(std::string_view bytes, std::size_t known) {
  return known + first_invalid(bytes.substr(known));
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

bool is_valid_utf16(std::wstring_view units) {
  const auto high = [](wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto low = [](wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (low(units[i])) return false;
    if (!high(units[i])) continue;
    if (i + 1 == units.size() || !low(units[i + 1])) return false;
    ++i;
  }
  return true;
}

}  // namespace hc::platform
