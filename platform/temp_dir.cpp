// Ownership of a temporary directory, the list of those still to remove, and the retry around
// removing one; creating it and removing one tree are per platform.
#include "platform/temp_dir.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/console.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {
namespace {

struct LiveDirs {
  std::mutex lock;
  std::set<std::filesystem::path> paths;
  bool closed = false;
  // Removals their owners have begun: the run must not end in the middle of one.
  unsigned removing = 0;
  std::condition_variable removed;
};

// Never destroyed: an interruption may end the process while other threads still use it.
LiveDirs& live_dirs() {
  static LiveDirs* const instance = new LiveDirs;
  return *instance;
}

}  // namespace

Result<TempDir> TempDir::adopt(std::filesystem::path path) {
  LiveDirs& live = live_dirs();
  {
    const std::lock_guard guard(live.lock);
    if (!live.closed) {
      live.paths.insert(path);
      return TempDir(std::move(path));
    }
  }
  TempDir(std::move(path)).remove();
  return error_with_text("Interrupted", "the run is ending, so no directory is made any more");
}

void TempDir::release() noexcept {
  if (path_.empty()) return;
  LiveDirs& live = live_dirs();
  {
    const std::lock_guard guard(live.lock);
    if (live.paths.erase(path_) == 0) {
      path_.clear();  // remove_every_temp_dir() has it
      return;
    }
    ++live.removing;
  }
  remove();
  const std::lock_guard guard(live.lock);
  if (--live.removing == 0) live.removed.notify_all();
}

void TempDir::remove_every_temp_dir() noexcept {
  LiveDirs& live = live_dirs();
  std::set<std::filesystem::path> taken;
  {
    const std::lock_guard guard(live.lock);
    live.closed = true;
    taken.swap(live.paths);
  }
  for (const std::filesystem::path& path : taken) TempDir(path).remove();
  // An owner's removal under way when the list closed runs to its end (it is bounded by the
  // retry's budget), or the process would end with half a home left.
  std::unique_lock guard(live.lock);
  live.removed.wait(guard, [&live] { return live.removing == 0; });
}

Result<void> remove_with_retry(const std::function<Result<void>()>& attempt, const Pause& pause) {
  constexpr std::chrono::milliseconds kBudget{2000};
  constexpr std::chrono::milliseconds kLongest{500};
  std::chrono::milliseconds next{10};
  std::chrono::milliseconds spent{0};
  for (;;) {
    Result<void> result = attempt();
    if (result.ok() || !is_passing_removal_error(result.error().code) || spent >= kBudget) {
      return result;
    }
    const std::chrono::milliseconds wait = std::min(next, kBudget - spent);
    pause(wait);
    spent += wait;
    next = std::min(next * 2, kLongest);
  }
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& base, std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
  if (ec) return error_from(ec);
  return create_below(absolute, prefix);
}

Result<void> TempDir::rename_and_keep(const std::filesystem::path& target) {
  if (path_.empty()) return error_with_text("NotFound", "the directory is gone already");
  LiveDirs& live = live_dirs();
  const std::lock_guard guard(live.lock);
  // Under the lock: an interruption either removes it before or finds it gone from the list.
  if (live.paths.count(path_) == 0) return error_with_text("Interrupted", "the run is ending");
  std::error_code ec;
  std::filesystem::rename(path_, target, ec);
  if (ec) return error_from(ec);
  live.paths.erase(path_);
  path_.clear();
  return {};
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { release(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  try {
    const Result<void> removed = remove_with_retry([this] { return remove_tree(path_); },
                                                   [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    if (!removed) {
      // Whoever runs us should know what is left in their temporary directory.
      const std::string line = "warning: the temporary directory " + utf8_of(path_) +
                               " could not be removed: " + removed.error().describe() + "\n";
      (void)write_all(Stream::err, line);
    }
  } catch (...) {
    // Out of memory even for the warning: nothing more can be done here.
  }
  path_.clear();
}

}  // namespace hc::platform
