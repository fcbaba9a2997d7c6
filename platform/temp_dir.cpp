// Ownership of a temporary directory and the retry around removing it; creating it and removing
// one tree are per platform.
#include "platform/temp_dir.hpp"

#include <algorithm>
#include <thread>

#include "platform/console.hpp"
#include "platform/utf8_path.hpp"

namespace hc::platform {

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

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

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
