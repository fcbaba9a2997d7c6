// Session lookup through info.json, and the session cache beside the perches.
#include "hux/session_lookup.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "hux/diagnostics.hpp"
#include "platform/file.hpp"
#include "platform/private_file.hpp"
#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"

namespace hc::hux {
namespace {

using Json = nlohmann::json;

// The JSON object in `path`, or a null value when the file is missing, unreadable or not an
// object: a perch being set up or a damaged cache is simply not a match.
Json read_json_object(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return Json();
  Json value = Json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : Json();
}

bool records_session(const Perch& perch, std::string_view session_id) {
  const Json info = read_json_object(perch.info_json());
  if (info.is_null()) return false;
  const auto found = info.find("session_id");
  return found != info.end() && found->is_string() && found->get_ref<const std::string&>() == session_id;
}

std::optional<Perch> from_cache(const std::filesystem::path& huxery, std::string_view session_id) {
  const Json cache = read_json_object(huxery / platform::path_from_utf8(session_cache_name));
  if (cache.is_null()) return std::nullopt;
  const auto found = cache.find(std::string(session_id));
  if (found == cache.end() || !found->is_string()) return std::nullopt;
  const auto& agent_id = found->get_ref<const std::string&>();
  if (!is_plain_agent_id(agent_id)) return std::nullopt;
  Perch perch = perch_of(huxery, agent_id);
  if (!records_session(perch, session_id)) return std::nullopt;
  return perch;
}

std::optional<Perch> by_scan(const std::filesystem::path& huxery, std::string_view session_id) {
  std::vector<std::string> agent_ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(huxery, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    std::string name;
    try {
      name = utf8_of(it->path().filename());
    } catch (const Failure&) {
      continue;
    }
    if (platform::is_valid_utf8(name) && is_plain_agent_id(name)) {
      agent_ids.push_back(std::move(name));
    }
  }
  // Directory order differs between systems; name order makes a duplicated session id resolve
  // the same way everywhere.
  std::sort(agent_ids.begin(), agent_ids.end());
  for (const auto& agent_id : agent_ids) {
    Perch perch = perch_of(huxery, agent_id);
    if (records_session(perch, session_id)) return perch;
  }
  return std::nullopt;
}

// 128 random bits in hex, from the system's random source: a name nobody can guess and plant
// a link at before we create it.
std::string random_suffix() {
  std::random_device source;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(source()));
    suffix += word;
  }
  return suffix;
}

// Creates a temporary file with `text` beside `target`, under a name of its own that no
// other hook shares, and returns its path. Throws Failure.
std::filesystem::path write_temporary_beside(const std::filesystem::path& target, std::string_view text) {
  platform::SysError last_error;
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto temporary = target;
    temporary += platform::path_from_utf8("." + random_suffix() + ".tmp");
    auto created = platform::create_new_file(temporary, text);
    if (created) return temporary;
    last_error = created.error();
    if (last_error.kind != "AlreadyExists") {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw Failure("cannot write " + display(temporary) + ": " + last_error.describe());
    }
  }
  throw Failure("cannot write a temporary file beside " + display(target) + ": " + last_error.describe());
}

}  // namespace

std::optional<Perch> find_perch_for_session(const std::filesystem::path& huxery,
                                            std::string_view session_id) {
  if (auto cached = from_cache(huxery, session_id)) return cached;
  return by_scan(huxery, session_id);
}

void record_session(const std::filesystem::path& huxery, std::string_view session_id, const Perch& perch) {
  const auto cache_path = huxery / platform::path_from_utf8(session_cache_name);
  const Json old_cache = read_json_object(cache_path);

  Json cache = Json::object();
  if (!old_cache.is_null()) {
    for (const auto& [cached_session, agent] : old_cache.items()) {
      if (!agent.is_string()) continue;
      const auto& agent_id = agent.get_ref<const std::string&>();
      if (agent_id == perch.agent_id || !is_plain_agent_id(agent_id)) continue;
      std::error_code ec;
      if (!std::filesystem::is_directory(perch_of(huxery, agent_id).dir, ec)) continue;
      cache[cached_session] = agent_id;
    }
  }
  cache[std::string(session_id)] = perch.agent_id;
  if (cache == old_cache) return;

  const std::string text = cache.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // The rename makes readers see the old or the new cache whole.
  const auto temporary = write_temporary_beside(cache_path, text);
  if (auto replaced = platform::replace_file(temporary, cache_path); !replaced) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw Failure("cannot move " + display(temporary) + " to " + display(cache_path) + ": " +
                  replaced.error().describe());
  }
}

}  // namespace hc::hux
