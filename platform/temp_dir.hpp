// A new, uniquely named directory in the system's temporary directory, removed with all its
// contents when its owner releases it.
// Implemented in temp_dir_posix.cpp and temp_dir_windows.cpp (with temp_dir.cpp, shared);
// platform/CMakeLists.txt builds the _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

class TempDir {
 public:
  // Creates "<temp>/<prefix><unique>" atomically; no other call can get the same directory.
  static Result<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the directory and everything in it; errors are ignored and reported nowhere.
  ~TempDir();

  // Absolute path of the directory.
  const std::filesystem::path& path() const { return path_; }

  // Removes every directory create() made that its owner has not yet removed, and makes
  // create() fail from now on (kind "Interrupted"): for a run that is being interrupted, whose
  // owners will never get to it.
  static void remove_every_temp_dir() noexcept;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  // Takes a directory create() has just made into the list remove_every_temp_dir() empties;
  // removes it again when that list is closed.
  static Result<TempDir> adopt(std::filesystem::path path);
  // Removes the directory unless remove_every_temp_dir() has taken it already.
  void release() noexcept;
  void remove() noexcept;
  std::filesystem::path path_;
};

}  // namespace hc::platform
