// Home locks on POSIX: an exclusive flock on "<home>.lock". The file is made under a name of its
// own, locked, and only then linked to its final name (link never replaces a name, as rename
// would), so the final name never shows a lock that is free because it is not held yet.
// Descriptors are close-on-exec: a tool that inherited one would keep a dead run's homes alive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/home_lock.hpp"
#include "platform/linux_only.hpp"

namespace hc::platform {
namespace {

// Whether `fd` is still the plain file named `path`: a sweep that removed it and a run that
// made a new one of the same name between our open and our lock would give us the old one.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return S_ISREG(held.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Whether the file `fd` is this user's: in a temporary directory others share, a lock another
// user planted must not make us remove anything.
bool is_ours(int fd) {
  struct stat held {};
  return ::fstat(fd, &held) == 0 && held.st_uid == ::geteuid();
}

}  // namespace

Result<std::optional<HomeLock>> HomeLock::place(const std::filesystem::path& base,
                                                const std::filesystem::path& home) {
  std::filesystem::path made = base / home;
  made += std::string(kNewLockSuffix);
  std::filesystem::path final_name = base / home;
  final_name += std::string(kLockSuffix);
  const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<HomeLock>();
    return last_error();
  }
  HomeLock lock(fd, made);
  const Result<bool> taken = try_lock_exclusive(fd);
  if (!taken) {
    lock.remove();
    return taken.error();
  }
  // A sweep found it in the moment before we locked it: it holds it now, or has removed it
  // already and left us the lock of a file without a name. Either way another name is tried.
  if (!taken.value() || !still_named(fd, made)) {
    lock.close();
    return std::optional<HomeLock>();
  }
  if (::link(made.c_str(), final_name.c_str()) != 0) {
    const int error = errno;
    lock.remove();
    // Taken by another run meanwhile, or removed by a sweep since we looked: another name.
    if (error == EEXIST || error == ENOENT) return std::optional<HomeLock>();
    return error_from_code(error);
  }
  // Should this fail, the file stays under the name it was made with, and a later run's sweep
  // removes it once we are gone.
  (void)::unlink(made.c_str());
  lock.path_ = std::move(final_name);
  return std::optional<HomeLock>(std::move(lock));
}

std::optional<HomeLock> HomeLock::take_free(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO of that name must not hold the sweep up.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  HomeLock lock(fd, path);
  const Result<bool> taken = try_lock_exclusive(fd);
  if (!taken || !taken.value() || !still_named(fd, path) || !is_ours(fd)) {
    lock.close();
    return std::nullopt;
  }
  return lock;
}

void HomeLock::remove() noexcept {
  if (!held()) return;
  (void)::unlink(path_.c_str());
  close();
}

void HomeLock::close() noexcept {
  if (native_ != kNone) ::close(static_cast<int>(native_));
  native_ = kNone;
}

bool is_our_home(const std::filesystem::path& home) {
  struct stat status {};
  return ::lstat(home.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

Result<std::vector<std::string>> names_beginning_with(const std::filesystem::path& base,
                                                      std::string_view prefix,
                                                      const std::function<bool()>& over) {
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const SysError error = last_error();
    ::close(fd);
    return error;
  }
  std::vector<std::string> names;
  constexpr unsigned kAskEvery = 256;
  unsigned read = 0;
  int error = 0;
  try {
    for (;;) {
      if (++read % kAskEvery == 0 && over()) break;
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name(entry->d_name);
      if (name.starts_with(prefix)) names.emplace_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  if (error != 0) return error_from_code(error);
  return names;
}

}  // namespace hc::platform
