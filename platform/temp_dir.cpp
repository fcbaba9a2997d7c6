// Ownership of a temporary directory, the list of those still to remove, and the retry around
// removing one; creating it and removing one tree are per platform.
#include "platform/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/console.hpp"
#include "platform/timed_lock.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {
namespace {

struct LiveDirs {
  // An ending waits for it within its budget. Never held through a pause.
  TimedLock lock;
  std::set<std::filesystem::path> paths;
  bool closed = false;
  std::atomic<bool> replacing_stopped{false};
  // Directories being made, removals their owners have begun, and replacements: the run must not
  // end in the middle of any, or a directory would outlive it, or half of one stay.
  unsigned under_way = 0;
  std::condition_variable_any done;

  void finish_one() {
    const std::lock_guard guard(lock);
    if (--under_way == 0) done.notify_all();
  }
};

// Never destroyed: an interruption may end the process while other threads still use it.
LiveDirs& live_dirs() {
  static LiveDirs* const instance = new LiveDirs;
  return *instance;
}

SysError interrupted() {
  return error_with_text("Interrupted", "the run is ending, so no directory is made any more");
}

}  // namespace

Result<TempDir> TempDir::create_below(const std::filesystem::path& base, std::string_view prefix,
                                      Access access) {
  LiveDirs& live = live_dirs();
  {
    const std::lock_guard guard(live.lock);
    if (live.closed) return interrupted();
    ++live.under_way;
  }
  Result<std::filesystem::path> made = make_below(base, prefix, access);
  if (!made) {
    live.finish_one();
    return made.error();
  }
  std::optional<TempDir> dir;
  {
    const std::lock_guard guard(live.lock);
    if (!live.closed) {
      live.paths.insert(made.value());
      dir.emplace(TempDir(made.value()));
    }
  }
  // Closed while it was being made: it goes at once, and the run waits for that.
  if (!dir) TempDir(made.value()).remove();
  live.finish_one();
  if (!dir) return interrupted();
  return std::move(*dir);
}

void TempDir::release() noexcept {
  if (path_.empty()) return;
  LiveDirs& live = live_dirs();
  {
    const std::lock_guard guard(live.lock);
    if (live.paths.erase(path_) == 0) {
      path_.clear();  // take_every_temp_dir() has it
      return;
    }
    ++live.under_way;
  }
  remove();
  live.finish_one();
}

std::optional<std::vector<std::filesystem::path>> TempDir::take_every_temp_dir(
    std::chrono::steady_clock::time_point deadline) noexcept {
  LiveDirs& live = live_dirs();
  live.replacing_stopped.store(true);
  std::unique_lock guard(live.lock, std::defer_lock);
  if (!guard.try_lock_until(deadline)) return std::nullopt;
  live.closed = true;
  std::vector<std::filesystem::path> taken;
  try {
    taken.reserve(live.paths.size());
  } catch (...) {
    // No memory for the list: the directories stay listed, and their owners' removal is lost.
    return std::nullopt;
  }
  while (!live.paths.empty()) taken.push_back(std::move(live.paths.extract(live.paths.begin()).value()));
  return taken;
}

bool TempDir::wait_for_work_under_way(std::chrono::steady_clock::time_point deadline) noexcept {
  LiveDirs& live = live_dirs();
  std::unique_lock guard(live.lock, std::defer_lock);
  if (!guard.try_lock_until(deadline)) return false;
  return live.done.wait_until(guard, deadline, [&live] { return live.under_way == 0; });
}

bool TempDir::stop_replacing(std::chrono::steady_clock::time_point deadline) noexcept {
  LiveDirs& live = live_dirs();
  live.replacing_stopped.store(true);
  // A move under way holds the lock: once it is had, no move puts anything in place any more.
  std::unique_lock guard(live.lock, std::defer_lock);
  return guard.try_lock_until(deadline);
}

bool TempDir::replacing_stopped() noexcept { return live_dirs().replacing_stopped.load(); }

void warn_not_removed(const std::filesystem::path& path, const SysError& error) noexcept {
  try {
    const std::string line = "warning: the temporary directory " + utf8_of(path) +
                             " could not be removed: " + error.describe() + "\n";
    (void)write_all(Stream::err, line);
  } catch (...) {
    // Out of memory even for the warning: nothing more can be done here.
  }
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

Result<TempDir> TempDir::create_in(const std::filesystem::path& base, std::string_view prefix,
                                   Access access) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
  if (ec) return error_from(ec);
  return create_below(absolute, prefix, access);
}

Result<void> TempDir::replace(const std::filesystem::path& target,
                              const std::function<void(ReplaceStep)>& at_step) {
  if (path_.empty()) return error_with_text("NotFound", "the directory is gone already");
  LiveDirs& live = live_dirs();
  const auto stopped = [] { return error_with_text("Interrupted", "the run is ending"); };
  std::unique_lock guard(live.lock);
  // An ending either stops this before it starts, or finds it under way and waits (within its
  // budget) for it to settle.
  if (live.replacing_stopped.load() || live.paths.count(path_) == 0) return stopped();
  ++live.under_way;
  const auto settled = [&](Result<void> result) {
    if (!guard.owns_lock()) guard.lock();
    if (--live.under_way == 0) live.done.notify_all();
    return result;
  };
  // Each attempt under the lock, checked against a stop first unless it puts the old directory
  // back; the pauses between attempts release it.
  const auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to, bool stoppable) {
    return remove_with_retry(
        [&]() -> Result<void> {
          if (!guard.owns_lock()) guard.lock();
          if (stoppable && live.replacing_stopped.load()) return stopped();
          std::error_code ec;
          std::filesystem::rename(from, to, ec);
          if (ec) return error_from(ec);
          return {};
        },
        [&](std::chrono::milliseconds wait) {
          guard.unlock();
          std::this_thread::sleep_for(wait);
        });
  };
  std::filesystem::path aside = path_;
  aside += ".replaced";
  std::error_code ec;
  const auto old_type = std::filesystem::symlink_status(target, ec).type();
  if (ec && old_type != std::filesystem::file_type::not_found) return settled(error_from(ec));
  const bool had_old = old_type != std::filesystem::file_type::not_found;
  if (had_old) {
    if (auto moved = move(target, aside, true); !moved) return settled(moved);
    if (at_step) at_step(ReplaceStep::moved_aside);
  }
  if (auto moved = move(path_, target, true); !moved) {
    if (had_old) (void)move(aside, target, false);
    return settled(moved);
  }
  if (at_step) at_step(ReplaceStep::moved_in);
  live.paths.erase(path_);
  path_.clear();
  if (had_old) {
    // The old directory is this object's now, removed when it is released.
    live.paths.insert(aside);
    path_ = std::move(aside);
  }
  return settled({});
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
    const Result<void> removed =
        remove_with_retry([this] { return remove_tree(path_); },
                          [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    if (!removed) warn_not_removed(path_, removed.error());
  } catch (...) {
    // Out of memory even for the warning: nothing more can be done here.
  }
  path_.clear();
}

}  // namespace hc::platform
