// The pause between tries of a removal or a rename that a passing hold refused (on Windows a
// scanner or an indexer holding a file open for a moment): 10 ms, doubled after each pause up
// to 500 ms, so a hold of a few milliseconds costs little and a long one is not hammered. Every
// removal and rename of platform/ that retries (a case home's, a kept case's, an interrupted
// run's) pauses this way. OS-free.
// Private to platform/.
#pragma once

#include <algorithm>
#include <chrono>

namespace hc::platform {

class RemovalBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{10};
  static constexpr std::chrono::milliseconds kLongest{500};

  // The next pause, never longer than `left` (what remains of the caller's budget).
  std::chrono::milliseconds next(std::chrono::milliseconds left) {
    const std::chrono::milliseconds pause = std::min(next_, left);
    next_ = std::min(next_ * 2, kLongest);
    return pause;
  }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace hc::platform
