// The report's JSON escaping, read back by an independent JSON parser: for valid UTF-8, the
// escaped text in quotes is a JSON string equal to the input. For any bytes, no control byte
// and no DEL is left raw.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "runner/report/report_text.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quoted = "\"";
  hc::runner::append_json_escaped(quoted, input);
  quoted.push_back('"');

  for (const char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7F);
  }
  if (!hc::platform::is_valid_utf8(input)) return 0;

  const nlohmann::json parsed = nlohmann::json::parse(quoted, nullptr, false);
  require(!parsed.is_discarded());
  require(parsed.is_string());
  require(parsed.get_ref<const std::string&>() == input);
  return 0;
}
