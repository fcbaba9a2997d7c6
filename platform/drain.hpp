// The rules of draining a child, shared by both systems: when its time starts and when it is
// up, how long its outputs may stay open after it ended, when input it refused ends it, and when
// an output is held by a process it started. DrainPolicy decides from events alone (the input
// offered, bytes read, the end of an output, the child's end, the input written or refused) and
// the time it is told, so its rules are tested over a fake clock on every system; each system's
// Child::drain only waits and reads, tells the policy what happened and does what it says.
// CapturedOutput is one output as it is read, its valid UTF-8 prefix checked piece by piece.
// Private to platform/.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/growing_buffer.hpp"
#include "platform/output_text.hpp"
#include "platform/process.hpp"

namespace hc::platform {

// One output of the child, read straight into a buffer that never moves what it holds.
struct CapturedOutput {
  GrowingBuffer bytes;
  std::size_t valid_utf8 = 0;
  // Set once an ill-formed byte is found: checking on would read everything after it again at
  // every piece. Decoding takes over from there.
  bool utf8_settled = false;
  bool at_end = false;

  // Checks the piece just added to `bytes` for UTF-8, as it arrives and is still in the cache:
  // decoding a large output afterwards would read it all from memory once more.
  void check_new_piece() noexcept;
  OutputText text() && noexcept { return OutputText(std::move(bytes), valid_utf8); }
};

class DrainPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // What the system's drain does next.
  struct Step {
    enum class Do {
      wait,    // wait for the next event, until `wake` at the latest (none: no limit)
      settle,  // the grace is over: read what is waiting without waiting, then call settled()
      stop,    // done: `end` is the verdict, and with `end_tree` the tree is ended first
    };
    Do what = Do::wait;
    std::optional<Clock::time_point> wake;
    ChildOutput::End end = ChildOutput::End::finished;
    bool end_tree = false;
  };

  // `writing`: input is to be written as the child takes it.
  DrainPolicy(const DrainLimits& limits, bool writing);

  // The child was offered its input at `now`: the first write of it was just tried, whatever it
  // took, or there was none to write and the input is closed. The time limit counts from the
  // first call and binds only after it: a drain held up before it offered the input (the
  // program stopped, its thread not run) blames the child for none of that time, and a child
  // that refuses to read is still ended at its limit.
  void input_offered(Clock::time_point now);

  // The child has ended, seen at `now` (the first call counts): the grace is counted from when
  // the end is seen, so a drain that was stopped meanwhile still gives the child all of it.
  void child_ended(Clock::time_point now);
  // Output 0 (standard output) or 1 (standard error) reached its end: every writer is gone.
  void output_ended(std::size_t output);
  // The input went in whole and our end is closed.
  void input_written();
  // The child closed its input before taking all of it: the caller reports the write's error.
  void input_refused();

  // What to do now, after every event seen so far has been told.
  Step next(Clock::time_point now) const;
  // After Do::settle: whether every output reached its end with what was waiting. Only an
  // output a process still holds, alive, writing or not, is held open.
  Step settled(bool every_output_at_end) const;

  bool child_has_ended() const { return grace_end_.has_value(); }
  bool writing() const { return writing_; }

 private:
  DrainLimits limits_;
  bool writing_;
  bool refused_ = false;
  bool output_ended_[2] = {false, false};
  std::optional<Clock::time_point> grace_end_;
  std::optional<Clock::time_point> deadline_;
};

// The time as the drains read it: the steady clock, or the test's (set_drain_clock).
DrainPolicy::Clock::time_point drain_now();
// Called by each drain just before its first write of the input (set_first_write_observer).
void before_first_write();

}  // namespace hc::platform
