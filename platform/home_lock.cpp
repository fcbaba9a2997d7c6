// Which entries are home locks, and the sweep of the homes whose run is gone, on every system.
#include "platform/home_lock.hpp"

#include <utility>

#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {
namespace {

bool is_unique_part(std::string_view text) {
  constexpr std::size_t kLongest = 32;
  if (text.empty() || text.size() > kLongest) return false;
  for (const char c : text) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

}  // namespace

std::optional<LockEntry> lock_entry(std::string_view name, std::string_view prefix) {
  if (prefix.empty() || !name.starts_with(prefix)) return std::nullopt;
  for (const auto& [suffix, is_new] : {std::pair{kLockSuffix, false}, std::pair{kNewLockSuffix, true}}) {
    if (!name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) continue;
    const std::string_view home = name.substr(0, name.size() - suffix.size());
    if (is_unique_part(home.substr(prefix.size()))) return LockEntry{is_new, std::string(home)};
  }
  return std::nullopt;
}

HomeLock::HomeLock(HomeLock&& other) noexcept
    : native_(std::exchange(other.native_, kNone)), path_(std::move(other.path_)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

HomeLock::~HomeLock() { close(); }

bool sweep_stale_homes(const std::filesystem::path& base, std::string_view prefix,
                       const SweepBounds& bounds) noexcept {
  try {
    const auto now = [&bounds] { return bounds.now ? bounds.now() : std::chrono::steady_clock::now(); };
    const auto deadline = now() + bounds.budget;
    const auto over = [&] { return now() >= deadline; };
    const Result<std::vector<std::string>> names = names_beginning_with(base, prefix, over);
    if (!names) return false;
    for (const std::string& name : names.value()) {
      if (over()) return false;
      const std::optional<LockEntry> entry = lock_entry(name, prefix);
      if (!entry) continue;
      std::optional<HomeLock> lock = HomeLock::take_free(base / path_from_utf8(name));
      if (!lock) continue;
      // One attempt: a home another program still holds is tried again by a later run.
      if (!entry->is_new) {
        // Someone else's directory of that name, in a temporary directory others share, is theirs:
        // a lock of ours beside it does not make it ours to remove.
        const std::filesystem::path home = base / path_from_utf8(entry->home);
        std::error_code ec;
        const bool there =
            std::filesystem::symlink_status(home, ec).type() != std::filesystem::file_type::not_found;
        if (there && (!is_our_home(home) || !remove_tree(home))) continue;
      }
      lock->remove();
    }
    return true;
  } catch (...) {
    // Out of memory: what is left stays for a later run.
    return false;
  }
}

}  // namespace hc::platform
