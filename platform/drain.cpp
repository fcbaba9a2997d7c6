// The drain's rules, shared by both systems.
#include "platform/drain.hpp"

#include <algorithm>
#include <atomic>

#include "platform/utf8.hpp"

namespace hc::platform {

namespace {

std::atomic<DrainPolicy::Clock::time_point (*)()> drain_clock{nullptr};
std::atomic<void (*)()> first_write_observer{nullptr};

}  // namespace

void set_drain_clock(std::chrono::steady_clock::time_point (*now)()) { drain_clock.store(now); }

void set_first_write_observer(void (*observer)()) { first_write_observer.store(observer); }

DrainPolicy::Clock::time_point drain_now() {
  if (auto* now = drain_clock.load()) return now();
  return DrainPolicy::Clock::now();
}

void before_first_write() {
  if (auto* observer = first_write_observer.load()) observer();
}

void CapturedOutput::check_new_piece() noexcept {
  if (utf8_settled) return;
  valid_utf8 = valid_utf8_prefix(bytes.view(), valid_utf8);
  // What follows the valid prefix is a sequence cut by the end of the piece (at most three
  // bytes, completed by the next piece) or an ill-formed byte.
  utf8_settled = bytes.size() - valid_utf8 > 3;
}

DrainPolicy::DrainPolicy(const DrainLimits& limits, bool writing) : limits_(limits), writing_(writing) {}

void DrainPolicy::input_offered(Clock::time_point now) {
  if (!deadline_ && limits_.time_limit) deadline_ = now + *limits_.time_limit;
}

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
  if (!ended && deadline_ && now >= *deadline_) return {Do::stop, std::nullopt, End::timed_out, true};
  if (ended && now >= *grace_end_) return {Do::settle, std::nullopt, End::finished, false};
  return {Do::wait, ended ? grace_end_ : deadline_, End::finished, false};
}

DrainPolicy::Step DrainPolicy::settled(bool every_output_at_end) const {
  if (every_output_at_end) return {Step::Do::stop, std::nullopt, ChildOutput::End::finished, false};
  return {Step::Do::stop, std::nullopt, ChildOutput::End::output_held_open, true};
}

}  // namespace hc::platform
