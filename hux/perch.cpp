// Perch paths and markers.
#include "hux/perch.hpp"

#include <system_error>

#include "hux/diagnostics.hpp"
#include "platform/file.hpp"

namespace hc::hux {

std::filesystem::path Perch::marker(std::string_view name) const { return dir / path_of(name); }

bool is_plain_agent_id(std::string_view agent_id) {
  if (agent_id.empty() || agent_id == "." || agent_id == "..") return false;
  for (const char c : agent_id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

Perch perch_of(const std::filesystem::path& huxery, std::string_view agent_id) {
  return Perch{std::string(agent_id), huxery / path_of(agent_id)};
}

void set_marker(const Perch& perch, std::string_view name) {
  const auto path = perch.marker(name);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  if (auto written = platform::write_file(path, ""); !written) {
    throw Failure("cannot create " + display(path) + ": " + written.error().describe());
  }
}

void clear_marker(const Perch& perch, std::string_view name) {
  const auto path = perch.marker(name);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) throw Failure("cannot remove " + display(path) + ": " + ec.message());
}

}  // namespace hc::hux
