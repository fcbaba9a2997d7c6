// The lock beside each directory TempDir::create() makes ("<home>.lock"), held by the run that
// made the home for as long as it lives, and the sweep that removes the homes whose run is gone:
// a run killed outright (SIGKILL, a CI runner's last resort) runs no clean-up of its own, but
// the system lets go of its locks. The lock sits beside the home, never inside it: what is in a
// home is what the cases check.
// Implemented in home_lock_posix.cpp (flock) and home_lock_windows.cpp (a file opened with no
// sharing), with home_lock.cpp, shared: the names and the sweep itself.
// Private to platform/.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace hc::platform {

// "<home>.lock": the lock of the home "<home>".
inline constexpr std::string_view kLockSuffix = ".lock";
// "<home>.lock.new": a lock being made (POSIX), held before it takes its final name, so that no
// one ever finds a lock of that name that is free only because it is not locked yet.
inline constexpr std::string_view kNewLockSuffix = ".lock.new";

// What a directory entry of the temporary directory is to the sweep of `prefix`.
struct LockEntry {
  bool is_new = false;  // a lock being made: free, it goes alone, and no home with it
  std::string home;     // the name of the home it guards
};
// The entry `name` as a lock of a home "<prefix><unique>", where <unique> is 1 to 32 ASCII
// letters and digits (what create() puts there); nullopt for anything else, so that a name
// someone else gave a file of theirs is never taken for ours.
std::optional<LockEntry> lock_entry(std::string_view name, std::string_view prefix);

// Holds one home's lock. The system lets go of it when the process ends, however it ends; the
// handle is never inherited by a child (a tool that outlived us would keep the lock alive).
class HomeLock {
 public:
  HomeLock() = default;
  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&& other) noexcept;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  // Lets go; the file stays, for a later run to find free.
  ~HomeLock();

  // Makes the lock file "<base>/<home>.lock", already held when its name appears. nullopt when
  // the name is taken (the caller picks another home name).
  static Result<std::optional<HomeLock>> place(const std::filesystem::path& base,
                                               const std::filesystem::path& home);
  // Takes the lock file at `path` when no one holds it and it is still the file of that name;
  // nullopt when it is held, gone, replaced, not a plain file, not ours (POSIX: another user's),
  // or cannot be opened.
  static std::optional<HomeLock> take_free(const std::filesystem::path& path);
  // Removes the lock file while still holding it, then lets go. A file that cannot be removed
  // stays, free, for a later run.
  void remove() noexcept;
  bool held() const { return native_ != kNone; }

 private:
  // A descriptor on POSIX, a HANDLE on Windows; the header names neither system's type.
  static constexpr std::intptr_t kNone = -1;
  HomeLock(std::intptr_t native, std::filesystem::path path) : native_(native), path_(std::move(path)) {}
  void close() noexcept;
  std::intptr_t native_ = kNone;
  std::filesystem::path path_;
};

// A directory and its lock, as create() makes them.
struct LockedDir {
  std::filesystem::path path;
  HomeLock lock;
};

// Whether `home` is a directory this user made as create() makes one, and so one a sweep may
// remove: POSIX: a real directory (no link), owned by us, that no one else may enter (as mkdir
// 0700 made it); Windows: a directory that is no reparse point. Per platform.
bool is_our_home(const std::filesystem::path& home);

// The names in `base` that begin with `prefix`, as UTF-8, read until `over()` says the time
// is spent (it is asked every few hundred entries). Per platform.
Result<std::vector<std::string>> names_beginning_with(const std::filesystem::path& base,
                                                      std::string_view prefix,
                                                      const std::function<bool()>& over);

// How long a sweep may take; `now` is the clock (the steady clock when empty).
struct SweepBounds {
  std::chrono::milliseconds budget{500};
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Removes from `base` every home of `prefix` whose lock is free, each with remove_tree and then
// its lock, while holding the lock; a lock being made that is free goes alone. A home that is
// still locked, has no lock, or is not ours (is_our_home) is never touched; one that cannot be
// removed keeps its lock file for a later run. Says nothing: what it finds is no run's that
// still lives. Stops when the budget is spent, leaving the rest for the next run. Whether it went
// through every entry.
bool sweep_stale_homes(const std::filesystem::path& base, std::string_view prefix,
                       const SweepBounds& bounds = {}) noexcept;

}  // namespace hc::platform
