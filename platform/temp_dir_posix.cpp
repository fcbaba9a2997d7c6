// Temporary directories on POSIX: mkdtemp gives a fresh name atomically, mode 0700 (a directory
// meant to stay where the user put it gets mkdir's mode instead); a case home gets its name
// from its lock, made first, and then mkdir's 0700, which fails on a taken name. Removal
// walks the tree by path with one descriptor open at a time, so that a process short of
// descriptors can still clean up after itself.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/home_lock.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {
namespace {

// Whether the entry is a directory, from the directory's own record when it gives the type and
// from lstat otherwise; never through a link. 0 for yes, ENOTDIR for no, or the error.
int directory_check(int dir_fd, const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR ? 0 : ENOTDIR;
#endif
  struct stat status {};
  if (fstatat(dir_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// Reads the directory at `path`, unlinking every entry that is not a directory and removing
// every empty subdirectory, until it meets a subdirectory that is not empty, whose name it
// appends to `path`. Symbolic links are unlinked, never followed. Returns 0 with `path`
// unchanged when the directory holds nothing else, or the first error.
int unlink_until_subdirectory(std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;  // already gone
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return error;
  }
  int failure = 0;
  char subdirectory[sizeof(dirent::d_name)] = {};
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const int check = directory_check(dirfd(dir), *entry);
    if (check == ENOENT) continue;
    if (check != 0 && check != ENOTDIR) {
      failure = check;
      continue;
    }
    // Most directories of a case home are empty by the time they are reached; one that is not
    // is read next. An entry replaced by one of the other kind since it was read is taken as
    // what it is now.
    bool descend = false;
    if (check == 0) {
      if (unlinkat(dirfd(dir), name, AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      descend = errno == ENOTEMPTY || errno == EEXIST;
      if (!descend && errno != ENOTDIR) {
        failure = errno;
        continue;
      }
    }
    if (!descend) {
      if (unlinkat(dirfd(dir), name, 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) {
        failure = errno;
        continue;
      }
    }
    std::strcpy(subdirectory, name);
    break;
  }
  closedir(dir);
  if (failure != 0) return failure;
  if (subdirectory[0] != '\0') {
    path += '/';
    path += subdirectory;
  }
  return 0;
}

// `prefix` and six random letters or digits, as mkdtemp would put them. Throws when
// std::random_device finds no source of randomness, or memory runs out.
std::string random_name(std::string_view prefix) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
  return name;
}

SysError no_random_name() { return error_with_text("Other", "no unique directory name could be made"); }

// The variables the standard library reads, in its order.
constexpr const char* kTempVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

// The first of kTempVariables that is set, the one the standard library takes; nullptr if none.
const char* temp_variable() {
  for (const char* name : kTempVariables) {
    if (getenv(name) != nullptr) return name;
  }
  return nullptr;
}

// The directory create() makes case homes in: the standard library's, made absolute, since a
// relative TMPDIR would give the tool a home that depends on its working directory. `tried`, when
// given, is what was tried so far, for the error.
Result<std::filesystem::path> temp_base(std::filesystem::path* tried) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    // The error does not say which directory was rejected: the variable's, else the fallback.
    if (tried != nullptr) {
      const char* name = temp_variable();
      *tried = name != nullptr ? getenv(name) : "/tmp";
    }
    return error_from(ec);
  }
  if (tried != nullptr) *tried = base;
  base = std::filesystem::absolute(base, ec);
  if (ec) return error_from(ec);
  if (tried != nullptr) *tried = base;
  return base;
}

}  // namespace

std::optional<std::string> temp_directory_problem() {
  const char* name = temp_variable();
  if (name == nullptr) return std::nullopt;  // the fallback, /tmp, is text
  const std::string value = getenv(name);
  if (!is_valid_utf8(value)) {
    return std::string(name) + " is not valid UTF-8, so no case home made in it could be given to the tool";
  }
  // The path create() will use: a relative value takes the working directory's name in front.
  // A directory that cannot be had at all is create()'s to report, with its error.
  const Result<std::filesystem::path> base = temp_base(nullptr);
  if (!base || path_is_text(base.value())) return std::nullopt;
  return std::string(name) + " is `" + value +
         "`, relative to a working directory whose name is not valid UTF-8, so no case home made in it "
         "could be given to the tool";
}

Result<TempDir> TempDir::create(std::string_view prefix, std::filesystem::path* tried) {
  Result<std::filesystem::path> base = temp_base(tried);
  if (!base) return base.error();
  return create_below(base.value(), prefix, Access::private_to_user, true);
}

// The lock first: the directory's name is free for us only once its lock is ours.
Result<LockedDir> TempDir::make_locked_below(const std::filesystem::path& base, std::string_view prefix) {
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = random_name(prefix);
      Result<std::optional<HomeLock>> placed = HomeLock::place(base, name);
      if (!placed) return placed.error();
      if (!placed.value()) continue;
      HomeLock lock = std::move(*placed.value());
      std::filesystem::path candidate = base / name;
      if (mkdir(candidate.c_str(), 0700) == 0) return LockedDir{std::move(candidate), std::move(lock)};
      const int error = errno;
      lock.remove();
      if (error != EEXIST) return error_from_code(error);
    }
    return error_from_code(EEXIST);
  } catch (const std::exception&) {
    return no_random_name();
  }
}

Result<std::filesystem::path> TempDir::make_below(const std::filesystem::path& base, std::string_view prefix,
                                                  Access access) {
  if (access == Access::private_to_user) {
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return last_error();
    return std::filesystem::path(buffer.data());
  }
  // mkdtemp's way with mkdir's mode: 0777 leaves the mode to the umask and to `base`'s default
  // ACL, as for any directory the user makes there.
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / random_name(prefix);
      if (mkdir(candidate.c_str(), 0777) == 0) return candidate;
      if (errno != EEXIST) return last_error();
    }
    return error_from_code(EEXIST);
  } catch (const std::exception&) {
    return no_random_name();
  }
}

// lstat through symlink_status: nothing here follows a link. A link is made again with the
// same target text, so a relative link still points inside the copy and an absolute one
// still names what it named; nothing it points to is read or copied.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  try {
    std::error_code ec;
    if (!fs::create_directory(to, ec) || ec) return ec ? error_from(ec) : error_from_code(EEXIST);
    fs::directory_iterator entries(from, ec);
    if (ec) return error_from(ec);
    for (const fs::directory_entry& entry : entries) {
      const fs::path target = to / entry.path().filename();
      const fs::file_status status = fs::symlink_status(entry.path(), ec);
      if (ec) return error_from(ec);
      if (fs::is_symlink(status)) {
        const fs::path link = fs::read_symlink(entry.path(), ec);
        if (!ec) fs::create_symlink(link, target, ec);
      } else if (fs::is_directory(status)) {
        if (Result<void> copied = copy_tree(entry.path(), target); !copied) return copied;
      } else if (fs::is_regular_file(status)) {
        fs::copy_file(entry.path(), target, ec);
      }
      if (ec) return error_from(ec);
    }
    return {};
  } catch (const fs::filesystem_error& error) {
    return error_from(error.code());
  } catch (const std::bad_alloc&) {
    return error_from_code(ENOMEM);
  }
}

// Depth first by path: descend into the first subdirectory found, remove a directory once it
// is empty, go back up to its parent and read that again from the start.
Result<void> remove_tree(const std::filesystem::path& root) {
  try {
    const std::string& top = root.native();
    std::string path = top;
    path.reserve(top.size() + 256);
    for (;;) {
      const std::size_t length = path.size();
      if (const int error = unlink_until_subdirectory(path); error != 0) {
        // The root itself is a link (a kept case's place that someone made one): the link
        // goes, and nothing it points to.
        if ((error == ELOOP || error == ENOTDIR) && path.size() == top.size() && unlink(top.c_str()) == 0)
          return {};
        return error_from_code(error);
      }
      if (path.size() != length) continue;
      if (rmdir(path.c_str()) != 0 && errno != ENOENT) return last_error();
      if (path.size() == top.size()) return {};
      path.resize(path.rfind('/'));
    }
  } catch (const std::bad_alloc&) {
    return error_from_code(ENOMEM);
  }
}

Result<void> rename_directory(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

RenameError rename_error_kind(int code) {
  switch (code) {
    case EINTR:
    case EAGAIN:
    case ENOMEM: return RenameError::passing;
    case ENOTEMPTY:
    case EEXIST: return RenameError::target_taken;
    default: return RenameError::final;
  }
}

bool is_passing_removal_error(int code) {
  return code == EMFILE || code == ENFILE || code == ENOMEM || code == ENOTEMPTY || code == EEXIST;
}

}  // namespace hc::platform
