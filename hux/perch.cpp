// Perch paths and markers.
#include "hux/perch.hpp"

#include <array>
#include <system_error>

#include "hux/diagnostics.hpp"
#include "platform/private_file.hpp"
#include "platform/result.hpp"
#include "platform/utf8_path.hpp"

namespace hc::hux {
namespace {

// Unlike std::toupper this does not depend on the locale and is defined for negative char values;
// bytes of non-ASCII characters pass through unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folding ASCII alone is enough here, since the names compared against are plain ASCII.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Windows opens a device for these names, whatever follows the first dot and whatever the
// case; the superscript digits count as digits there.
bool is_windows_device_name(std::string_view name) {
  // For "nul .txt" the part before the first dot is "nul " and the loop below trims it to "nul",
  // which matches. Without a dot, find gives npos and the whole name is taken.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const auto device : plain) {
    if (equals_ignoring_ascii_case(base, device)) return true;
  }
  for (const std::string_view port : {"COM", "LPT"}) {
    // Three letters and at least one more byte: "COM" alone is an ordinary name.
    if (base.size() < 4 || !equals_ignoring_ascii_case(base.substr(0, 3), port)) continue;
    const std::string_view number = base.substr(3);
    // COM1 leaves "1" and matches; COM10 leaves "10" and does not.
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // Each superscript digit takes two bytes in UTF-8, so the single-byte test above cannot catch
    // it.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

// The name must be relative: joining an absolute path would replace dir instead of extending it.
std::filesystem::path Perch::marker(std::string_view name) const {
  return dir / platform::path_from_utf8(name);
}

// The first rule broken gives the reason. The empty check comes first because back() further down
// needs at least one character.
std::optional<std::string> agent_id_problem(std::string_view agent_id) {
  if (agent_id.empty()) return "it is empty";
  if (agent_id == "." || agent_id == "..") return "it names a directory, not an agent";
  for (const char c : agent_id) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "it holds a control character";
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return std::string("it holds ") + c + ", which a file name cannot hold on every system";
    }
  }
  if (agent_id.back() == '.' || agent_id.back() == ' ') {
    return "it ends in a dot or a space, which Windows drops from file names";
  }
  if (is_windows_device_name(agent_id)) {
    return "it is a device name on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or "
           "without an extension)";
  }
  return std::nullopt;
}

bool is_plain_agent_id(std::string_view agent_id) { return !agent_id_problem(agent_id); }

Perch perch_of(const std::filesystem::path& huxery, std::string_view agent_id) {
  // Nothing is checked here: an id such as "../x" would lead out of the huxery, hence the rule
  // that it be plain.
  return Perch{std::string(agent_id), huxery / platform::path_from_utf8(agent_id)};
}

void set_marker(const Perch& perch, std::string_view name) {
  const auto path = perch.marker(name);
  // Created only where nothing stands: a link planted at the name is never followed, and an
  // existing marker is left as it is.
  auto created = platform::create_new_file(path, "");
  // Losing a race to another process that sets the same marker counts as success.
  if (!created && created.error().kind != "AlreadyExists") {
    throw Failure("cannot create " + display(path) + ": " + created.error().describe());
  }
}

void clear_marker(const Perch& perch, std::string_view name) {
  const auto path = perch.marker(name);
  std::error_code ec;
  // A missing file makes remove return false without setting ec, so clearing twice is no error.
  std::filesystem::remove(path, ec);
  if (ec) throw Failure("cannot remove " + display(path) + ": " + platform::error_from(ec).describe());
}

}  // namespace hc::hux
