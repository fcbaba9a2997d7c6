// Ownership of a temporary directory, and the list of those still to remove; creating and
// removing one is per platform.
#include "platform/temp_dir.hpp"

#include <mutex>
#include <set>
#include <vector>

namespace hc::platform {
namespace {

struct LiveDirs {
  std::mutex lock;
  std::set<std::filesystem::path> paths;
  bool closed = false;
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
  bool ours = false;
  {
    LiveDirs& live = live_dirs();
    const std::lock_guard guard(live.lock);
    ours = live.paths.erase(path_) > 0;
  }
  if (ours) {
    remove();
  } else {
    path_.clear();
  }
}

void TempDir::remove_every_temp_dir() noexcept {
  std::set<std::filesystem::path> taken;
  {
    LiveDirs& live = live_dirs();
    const std::lock_guard guard(live.lock);
    live.closed = true;
    taken.swap(live.paths);
  }
  for (const std::filesystem::path& path : taken) TempDir(path).remove();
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

}  // namespace hc::platform
