// The drain's rules, shared by both systems.
#include "platform/drain.hpp"

#include <algorithm>

#include "platform/utf8.hpp"

namespace hc::platform {

void CapturedOutput::check_new_piece() noexcept {
  if (utf8_settled) return;
  valid_utf8 = valid_utf8_prefix(bytes.view(), valid_utf8);
  // What follows the valid prefix is a sequence cut by the end of the piece (at most three
  // bytes, completed by the next piece) or an ill-formed byte.
  utf8_settled = bytes.size() - valid_utf8 > 3;
}

DrainPolicy::DrainPolicy(const DrainLimits& limits, bool writing) : limits_(limits), writing_(writing) {}

void DrainPolicy::child_ended(Clock::time_point now) {
  if (!grace_end_) grace_end_ = now + limits_.leak_grace;
}

void DrainPolicy::output_ended(std::size_t output) { output_ended_[output] = true; }

void DrainPolicy::input_written() { writing_ = false; }

void DrainPolicy::input_refused() {
  writing_ = false;
  refused_ = true;
}

DrainPolicy::Step DrainPolicy::next(Clock::time_point now) const {
  using Do = Step::Do;
  using End = ChildOutput::End;
  // A refused input is reported as the write's failure; the tree ends, as a failed write always
  // ended it.
  if (refused_) return {Do::stop, std::nullopt, End::finished, true};
  const bool ended = child_has_ended();
  if (ended && output_ended_[0] && output_ended_[1]) return {Do::stop, std::nullopt, End::finished, false};
  // The time limit is the child's own: one that has ended is judged on its end and output.
  if (!ended && limits_.deadline && now >= *limits_.deadline)
    return {Do::stop, std::nullopt, End::timed_out, true};
  if (ended && now >= *grace_end_) return {Do::settle, std::nullopt, End::finished, false};
  std::optional<Clock::time_point> wake;
  if (ended) {
    wake = grace_end_;
  } else if (limits_.deadline) {
    wake = limits_.deadline;
  }
  return {Do::wait, wake, End::finished, false};
}

DrainPolicy::Step DrainPolicy::settled(bool every_output_at_end) const {
  if (every_output_at_end) return {Step::Do::stop, std::nullopt, ChildOutput::End::finished, false};
  return {Step::Do::stop, std::nullopt, ChildOutput::End::output_held_open, true};
}

}  // namespace hc::platform
