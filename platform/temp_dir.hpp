// A new, uniquely named directory in the system's temporary directory, removed with all its
// contents when its owner releases it.
// Implemented in temp_dir_posix.cpp and temp_dir_windows.cpp (with temp_dir.cpp, shared);
// platform/CMakeLists.txt builds the _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace hc::platform {

struct LockedDir;

class TempDir {
 public:
  // Creates "<temp>/<prefix><unique>" atomically; no other call can get the same directory. The
  // path is absolute even when the system's temporary directory is given as a relative one.
  // `tried`, when given, receives the directory it made the new one in, or tried to: for
  // messages that name it. Beside it, "<temp>/<prefix><unique>.lock" is held while this process
  // lives (home_lock.hpp), so that a later run can tell the directory of a run killed outright
  // and remove it; the first call for a prefix does that sweep first.
  static Result<TempDir> create(std::string_view prefix, std::filesystem::path* tried = nullptr);
  // Who may use a directory create_in() makes.
  enum class Access {
    // Only the current user (on Windows also SYSTEM and Administrators), whatever `base` lets
    // others do: what create() gives every case home, in a temporary directory others share.
    private_to_user,
    // What any directory the user makes in `base` gets: on POSIX the umask's mode (and `base`'s
    // default ACL), on Windows the entries `base` passes on to what is made in it. For a copy
    // that is to stay where the user put it, readable by whoever may read there.
    as_made_there,
  };
  // Creates "<base>/<prefix><unique>" the same way, in the existing directory `base`. Renaming it
  // within `base` later keeps what `access` gave it (a move on one volume keeps a directory's
  // own access list on Windows), so a directory meant to stay is made with its lasting access.
  static Result<TempDir> create_in(const std::filesystem::path& base, std::string_view prefix, Access access);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the directory and everything in it (remove_tree, retried as remove_with_retry says).
  // A directory that still stays is named in one line on standard error; nothing else happens.
  ~TempDir();

  // Absolute path of the directory.
  const std::filesystem::path& path() const { return path_; }

  // Takes every directory create() made that its owner has not yet removed, for the caller to
  // remove, and makes create() and replace() fail from now on (is_run_ending()): for a run that
  // is being interrupted, whose owners will never get to it (end_interrupted_run). Waits for
  // the list until `deadline` at most; nullopt when it could not be had then, or no memory was
  // left for the list (the directories stay listed, and nothing is taken). Their locks stay
  // held until remove_taken() removes each with its directory, or the process ends.
  static std::optional<std::vector<std::filesystem::path>> take_every_temp_dir(
      std::chrono::steady_clock::time_point deadline) noexcept;
  // One attempt at removing a directory take_every_temp_dir() gave (remove_tree), and once it
  // is gone, its lock. A directory that stays keeps its lock file for a later run.
  static Result<void> remove_taken(const std::filesystem::path& path) noexcept;
  // Waits, until `deadline` at most, for the directories being made or removed by their owners
  // at this moment, and for a replace() under way: a run that ends before they are done leaves
  // one, or half of one. Whether none is left.
  static bool wait_for_work_under_way(std::chrono::steady_clock::time_point deadline) noexcept;
  // Makes replace() put nothing in place from now on, for a run that is ending: a failed case
  // found while the run ends may have failed of the ending, and is not kept over an earlier
  // copy. Waits, until `deadline` at most, for the moves of a replace() under way; whether
  // none is.
  static bool stop_replacing(std::chrono::steady_clock::time_point deadline) noexcept;
  // Whether stop_replacing() has been called: for tests that stop a replace() in mid-way.
  static bool replacing_stopped() noexcept;

  // The moments of replace() that a test may stop at: the old directory moved aside, and the
  // new one moved in.
  enum class ReplaceStep { moved_aside, moved_in };
  // What replace() does its work with; the defaults are the system's. Tests inject a rename
  // that fails or waits, and pauses that take no time.
  struct ReplaceSteps {
    std::function<void(ReplaceStep)> at_step;  // none when empty
    // One attempt at renaming, as rename_directory() does.
    std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(std::chrono::milliseconds)> pause;
  };
  // Where replace() left each directory.
  struct Replaced {
    // Where the new directory is: `target`, or, when that place could not be had, `beside`
    // (or, when even that could not be had, where it was made). It is no longer this object's.
    // Empty when it is gone: someone removed it, or the directory it was in.
    std::filesystem::path new_at;
    // Why it is not at `target`.
    std::optional<SysError> not_in_place;
    // An earlier copy that was moved aside and could not be put back: where it is, and why.
    // Never removed: it is someone's evidence.
    std::optional<std::pair<std::filesystem::path, SysError>> earlier_left;
  };
  // Puts this directory, whole, in the place of `target` (in the same directory). An existing
  // `target` is moved aside first and then becomes this object's directory, removed when it is
  // released; so at every moment `target` is the old directory or this one, never a part. When
  // another program puts a directory at `target` between the two moves (a second run sharing
  // the directory), that one is moved aside in turn, a few times at most. Each rename is
  // retried while its error may pass (rename_error_kind); no lock is held while a rename
  // is tried or waited for, so other directories are made and removed, and an ending goes on,
  // meanwhile. A new directory that cannot have `target`'s place is never thrown away: it goes
  // to `beside`, or stays where it is. An error only when nothing was moved: the directory
  // is gone already, or the run is ending (is_run_ending()); once replacing is stopped the move
  // in is not made and the old directory goes back in place (and stays where the error says
  // when it cannot), and this directory stays owned here.
  Result<Replaced> replace(const std::filesystem::path& target, const std::filesystem::path& beside,
                           const ReplaceSteps& steps = {});

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  // create_in's work for an absolute `base`, and create()'s with `locked`. The new directory
  // joins the list that take_every_temp_dir() empties, and making it is ordered with that: an
  // interruption either removes the directory or finds it never made.
  static Result<TempDir> create_below(const std::filesystem::path& base, std::string_view prefix,
                                      Access access, bool locked = false);
  // Makes "<base>/<prefix><unique>", per platform.
  static Result<std::filesystem::path> make_below(const std::filesystem::path& base, std::string_view prefix,
                                                  Access access);
  // Makes the lock "<base>/<prefix><unique>.lock", held, and then the private directory of that
  // name, per platform.
  static Result<LockedDir> make_locked_below(const std::filesystem::path& base, std::string_view prefix);
  // Removes the directory unless take_every_temp_dir() has taken it already.
  void release() noexcept;
  void remove() noexcept;
  std::filesystem::path path_;
};

// Why create() cannot make directories a tool can be given, naming the setting the temporary
// directory came from; nullopt when nothing stands in the way that can be told in advance. The
// path checked is the absolute one create() will use, so a relative setting is checked with the
// working directory in front. A tool reads its home as text: POSIX refuses a path that is not
// valid UTF-8, Windows one with an unpaired surrogate (path_is_text).
std::optional<std::string> temp_directory_problem();

// One attempt at removing the directory `root` with everything in it. A symbolic link, a
// junction or any other reparse point inside is removed as the link itself: removal never
// enters it and never changes anything it points to. Holds at most one open directory at a
// time, so it works with few descriptors left. Ends at the first error that stops it.
Result<void> remove_tree(const std::filesystem::path& root);

// Whether a removal error may pass by itself: on Windows a file another program (a virus
// scanner, an indexer) still holds open (5, 32, 145); on POSIX descriptors or memory that run
// short for a moment (EMFILE, ENFILE, ENOMEM), or a directory that gained an entry while it
// was being emptied (ENOTEMPTY, EEXIST): a tool process just ended may finish its last call.
bool is_passing_removal_error(int code);

// One attempt at renaming the directory (or link) `from` to `to` in the same directory, with
// the system's own call and its own error code: POSIX rename(), Windows MoveFileExW().
Result<void> rename_directory(const std::filesystem::path& from, const std::filesystem::path& to);

// How replace() meets a failed rename.
enum class RenameError {
  passing,       // may pass by waiting: a file another program holds for a moment
  target_taken,  // something is at the new name already, which no waiting removes
  final,         // anything else: the same attempt fails the same way again
};
// POSIX: short memory and a call interrupted or to be tried again (ENOMEM, EINTR, EAGAIN) pass;
// ENOTEMPTY and EEXIST are a taken target. Windows: a held file or directory (5, 32, 33) passes; 80 and 183 are a taken target.
RenameError rename_error_kind(int code);

// Copies the directory `from` with everything in it to `to`, which must not exist yet. Never
// follows a link inside: on POSIX a symbolic link is copied as a link (its target text
// unchanged), on Windows every link, junction or other reparse point is skipped, as are
// sockets, pipes and devices. So a copy never reaches outside the tree, and a home that
// links to itself copies in finite time. Ends at the first error.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Names a directory that stays, in one line on standard error: whoever runs us should know
// what is left in their temporary directory.
void warn_not_removed(const std::filesystem::path& path, const SysError& error) noexcept;

using Pause = std::function<void(std::chrono::milliseconds)>;
// Calls `attempt` until it succeeds, fails with an error that does not pass, or about two
// seconds of pauses are spent; pauses start at 10 ms and double up to 500 ms. Gives the last
// attempt's result.
Result<void> remove_with_retry(const std::function<Result<void>()>& attempt, const Pause& pause);

}  // namespace hc::platform
