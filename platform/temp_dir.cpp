// Ownership of a temporary directory, the list of those still to remove, and the retry around
// removing one; creating it and removing one tree are per platform.
#include "platform/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/backoff.hpp"
#include "platform/console.hpp"
#include "platform/home_lock.hpp"
#include "platform/timed_lock.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {
namespace {

struct LiveDirs {
  // An ending waits for it within its budget. Never held through a pause.
  TimedLock lock;
  std::set<std::filesystem::path> paths;
  // The locks of the listed homes that have one (create()'s). The ending leaves them here, held
  // until the process ends, and removes each with its home.
  std::map<std::filesystem::path, HomeLock> locks;
  bool closed = false;
  std::atomic<bool> replacing_stopped{false};
  // Directories being made, removals their owners have begun, and replacements: the run must not
  // end in the middle of any, or a directory would outlive it, or half of one stay.
  unsigned under_way = 0;
  // Replacements whose moves are under way, which stop_replacing() waits for.
  unsigned moving = 0;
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

SysError interrupted() { return run_ending_error("the run is ending, so no directory is made any more"); }

// Calls `attempt` until it succeeds, fails with an error `passing` does not let pass, or about
// two seconds of pauses are spent, pausing as RemovalBackoff says: renames are paused as
// removals are, as the same holds make both fail.
Result<void> retry_while_passing(const std::function<Result<void>()>& attempt, bool (*passing)(int code),
                                 const Pause& pause) {
  constexpr std::chrono::milliseconds kBudget{2000};
  RemovalBackoff backoff;
  std::chrono::milliseconds spent{0};
  for (;;) {
    Result<void> result = attempt();
    if (result.ok() || !passing(result.error().code) || spent >= kBudget) return result;
    const std::chrono::milliseconds wait = backoff.next(kBudget - spent);
    pause(wait);
    spent += wait;
  }
}

// Which temporary directories have been swept for which prefixes: once is enough for a process.
struct Sweeps {
  std::mutex lock;
  std::set<std::pair<std::filesystem::path, std::string>> done;
};

Sweeps& sweeps() {
  static Sweeps* const instance = new Sweeps;
  return *instance;
}

// Every home of a prefix in `base` waits until the sweep is done: then the sweep meets no home of
// this process, whose lock a second open of ours could take on a file system that emulates
// flock with record locks (NFS), which never refuse their own process.
void sweep_once(const std::filesystem::path& base, std::string_view prefix) {
  Sweeps& swept = sweeps();
  const std::lock_guard guard(swept.lock);
  if (!swept.done.emplace(base, std::string(prefix)).second) return;
  (void)sweep_stale_homes(base, prefix);
}

// Removes the directory, retried as remove_with_retry says, then its lock. One that stays is
// named on standard error and keeps its lock file, free once we are gone, so that a later run
// tries again.
void remove_with_lock(const std::filesystem::path& path, HomeLock lock) noexcept {
  try {
    const Result<void> removed =
        remove_with_retry([&path] { return remove_tree(path); },
                          [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    if (removed) {
      lock.remove();
    } else {
      warn_not_removed(path, removed.error());
    }
  } catch (...) {
    // Out of memory even for the warning: nothing more can be done here.
  }
}

// The lock of the listed directory `path`, taken off the list; none when it has none. Called
// with the list's lock held.
HomeLock take_lock(LiveDirs& live, const std::filesystem::path& path) {
  auto node = live.locks.extract(path);
  return node ? std::move(node.mapped()) : HomeLock();
}

bool is_passing_rename_error(int code) { return rename_error_kind(code) == RenameError::passing; }

// `error` with what it failed at said first.
SysError while_doing(const std::string& what, SysError error) {
  error.text = what + ": " + error.text;
  return error;
}

}  // namespace

Result<TempDir> TempDir::create_below(const std::filesystem::path& base, std::string_view prefix,
                                      Access access, bool locked) {
  LiveDirs& live = live_dirs();
  if (locked) sweep_once(base, prefix);
  {
    const std::lock_guard guard(live.lock);
    if (live.closed) return interrupted();
    ++live.under_way;
  }
  HomeLock lock;
  Result<std::filesystem::path> made = error_with_text("Other", "no directory was made");
  if (locked) {
    Result<LockedDir> locked_dir = make_locked_below(base, prefix);
    if (locked_dir) {
      made = std::move(locked_dir.value().path);
      lock = std::move(locked_dir.value().lock);
    } else {
      made = locked_dir.error();
    }
  } else {
    made = make_below(base, prefix, access);
  }
  if (!made) {
    live.finish_one();
    return made.error();
  }
  std::optional<TempDir> dir;
  {
    const std::lock_guard guard(live.lock);
    if (!live.closed) {
      live.paths.insert(made.value());
      if (lock.held()) live.locks.emplace(made.value(), std::move(lock));
      dir.emplace(TempDir(made.value()));
    }
  }
  // Closed while it was being made: it goes at once, and the run waits for that.
  if (!dir) remove_with_lock(made.value(), std::move(lock));
  live.finish_one();
  if (!dir) return interrupted();
  return std::move(*dir);
}

void TempDir::release() noexcept {
  if (path_.empty()) return;
  LiveDirs& live = live_dirs();
  HomeLock lock;
  {
    const std::lock_guard guard(live.lock);
    if (live.paths.erase(path_) == 0) {
      path_.clear();  // take_every_temp_dir() has it
      return;
    }
    lock = take_lock(live, path_);
    ++live.under_way;
  }
  remove_with_lock(path_, std::move(lock));
  path_.clear();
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

Result<void> TempDir::remove_taken(const std::filesystem::path& path) noexcept {
  Result<void> removed = remove_tree(path);
  if (!removed) return removed;
  HomeLock lock;
  {
    const std::lock_guard guard(live_dirs().lock);
    lock = take_lock(live_dirs(), path);
  }
  lock.remove();
  return removed;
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
  // A move in checks the stop before each attempt: once no replacement is moving, none puts
  // anything in place any more.
  std::unique_lock guard(live.lock, std::defer_lock);
  if (!guard.try_lock_until(deadline)) return false;
  return live.done.wait_until(guard, deadline, [&live] { return live.moving == 0; });
}

bool TempDir::replacing_stopped() noexcept { return live_dirs().replacing_stopped.load(); }

void warn_not_removed(const std::filesystem::path& path, const SysError& error) noexcept {
  try {
    const std::string line = "warning: the temporary directory " + utf8_of(path) +
                             " could not be removed: " + error.describe() + "\n";
    (void)write_error_lines(line);
  } catch (...) {
    // Out of memory even for the warning: nothing more can be done here.
  }
}

Result<void> remove_with_retry(const std::function<Result<void>()>& attempt, const Pause& pause) {
  return retry_while_passing(attempt, is_passing_removal_error, pause);
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& base, std::string_view prefix,
                                   Access access) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
  if (ec) return error_from(ec);
  return create_below(absolute, prefix, access);
}

Result<TempDir::Replaced> TempDir::replace(const std::filesystem::path& target,
                                           const std::filesystem::path& beside, const ReplaceSteps& steps) {
  if (path_.empty()) return error_with_text("NotFound", "the directory is gone already");
  LiveDirs& live = live_dirs();
  // A lock guards its directory's name: it comes back with the directory when that stays where
  // it was, and goes once the directory has moved off it.
  const std::filesystem::path original = path_;
  HomeLock own_lock;
  {
    const std::lock_guard guard(live.lock);
    // An ending either stops this before it starts, or finds it moving and waits (within its
    // budget) for it to settle.
    if (live.replacing_stopped.load() || live.paths.count(path_) == 0)
      return run_ending_error("the run is ending");
    // Off the list while it moves, so that the lock is never held through a rename or a pause:
    // an ending removes what is listed, and waits for this.
    live.paths.erase(path_);
    own_lock = take_lock(live, path_);
    ++live.under_way;
    ++live.moving;
  }

  const auto observe = [&steps](ReplaceStep step) {
    if (steps.at_step) steps.at_step(step);
  };
  const Pause pause = steps.pause
                          ? Pause(steps.pause)
                          : Pause([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
  // One move, retried while its error may pass. A stoppable one is not tried once replacing is
  // stopped; putting the earlier copy back is never stopped.
  const auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to, bool stoppable) {
    return retry_while_passing(
        [&]() -> Result<void> {
          if (stoppable && live.replacing_stopped.load()) return run_ending_error("the run is ending");
          return steps.rename ? steps.rename(from, to) : rename_directory(from, to);
        },
        is_passing_rename_error, pause);
  };
  const auto is_there = [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  };
  const auto is_taken = [](const SysError& error) {
    return !is_run_ending(error) && rename_error_kind(error.code) == RenameError::target_taken;
  };
  // A copy moved aside that another program's newer copy has replaced at `target`.
  const auto superseded = [](const std::filesystem::path& aside) { TempDir(aside).remove(); };

  Replaced replaced;
  std::optional<std::filesystem::path> old_copy;  // moved aside, and ours to remove
  std::optional<SysError> ending;
  SysError why;
  enum class Round { in_place, taken, failed };
  // Moves `target` aside (when there is one) and this directory in.
  const auto one_round = [&](const std::filesystem::path& aside) -> Round {
    bool had_old = false;
    if (is_there(target)) {
      Result<void> moved = move(target, aside, true);
      if (moved) {
        had_old = true;
        observe(ReplaceStep::moved_aside);
      } else if (is_run_ending(moved.error())) {
        ending = moved.error();
        return Round::failed;
      } else if (is_there(target)) {
        why = while_doing("the earlier copy could not be moved aside", moved.error());
        return Round::failed;
      }
      // Otherwise another program moved it away meanwhile: the place is free.
    }
    Result<void> moved = move(path_, target, true);
    if (moved) {
      if (had_old) old_copy = aside;
      observe(ReplaceStep::moved_in);
      return Round::in_place;
    }
    if (had_old) {
      if (is_taken(moved.error())) {
        superseded(aside);
      } else if (Result<void> back = move(aside, target, false); !back) {
        if (is_taken(back.error())) {
          superseded(aside);
        } else {
          replaced.earlier_left.emplace(aside, back.error());
        }
      }
    }
    if (is_run_ending(moved.error())) {
      ending = moved.error();
      return Round::failed;
    }
    if (is_taken(moved.error())) {
      why = while_doing("another program put a copy there each time", moved.error());
      return Round::taken;
    }
    why = while_doing("the new copy could not be moved in", moved.error());
    return Round::failed;
  };

  // Out of memory in mid-way: the counts and the list are put right before it goes on up.
  std::exception_ptr thrown;
  try {
    // Another run keeping the same case at the same moment takes the place between the two
    // moves at most a few times; past that the new copy goes beside it.
    constexpr int kRounds = 4;
    Round round = Round::taken;
    for (int attempt = 0; attempt < kRounds && round == Round::taken; ++attempt) {
      std::filesystem::path aside = path_;
      aside += attempt == 0 ? std::string(".replaced") : ".replaced-" + std::to_string(attempt + 1);
      round = one_round(aside);
    }
    if (round == Round::in_place) {
      replaced.new_at = target;
    } else if (!ending) {
      // Never thrown away: beside the earlier copy, or where it was made.
      replaced.not_in_place = why;
      Result<void> moved = move(path_, beside, true);
      if (moved) {
        replaced.new_at = beside;
      } else if (is_run_ending(moved.error())) {
        ending = moved.error();
      } else if (is_there(path_)) {
        replaced.new_at = path_;
      }
    }
  } catch (...) {
    thrown = std::current_exception();
  }

  // The results back on the list; the ending took the list meanwhile if it is closed, and then
  // what is ours goes now, while the ending waits for it.
  bool remove_now = false;
  {
    const std::lock_guard guard(live.lock);
    if (!ending && !thrown) {
      path_.clear();
      if (old_copy) path_ = std::move(*old_copy);  // the earlier copy, removed when this is released
    }
    if (!path_.empty()) {
      if (live.closed) {
        remove_now = true;
      } else {
        live.paths.insert(path_);
        if (path_ == original && own_lock.held()) live.locks.emplace(path_, std::move(own_lock));
      }
    }
    if (--live.moving == 0) live.done.notify_all();
  }
  if (remove_now) {
    remove_with_lock(path_, path_ == original ? std::move(own_lock) : HomeLock());
    path_.clear();
  }
  own_lock.remove();
  live.finish_one();
  if (thrown) std::rethrow_exception(thrown);
  if (ending) {
    if (replaced.earlier_left) {
      ending->text += "; the earlier copy could not be put back (" +
                      replaced.earlier_left->second.describe() + ") and is in " +
                      utf8_of(replaced.earlier_left->first);
    }
    return *ending;
  }
  return replaced;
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
  remove_with_lock(path_, HomeLock());
  path_.clear();
}

}  // namespace hc::platform
