// The drain's rules over a fake clock: the grace after the child's end, the time limit and when
// it starts, refused input and output held by a process the child started; and the valid UTF-8
// prefix kept while an output is read piece by piece.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drain.hpp"

namespace {

using hc::platform::CapturedOutput;
using hc::platform::ChildOutput;
using hc::platform::DrainLimits;
using hc::platform::DrainPolicy;
using Do = DrainPolicy::Step::Do;
using End = ChildOutput::End;
using std::chrono::milliseconds;
using TimePoint = DrainPolicy::Clock::time_point;

// Times in the rows are milliseconds from a fixed start.
TimePoint at(int millis) { return TimePoint{} + milliseconds(millis); }

// One call to make on the policy. Only offered and child_ended read the time, so the other kinds
// can be written without it, as in {E::out_ended}.
struct Event {
  enum Kind { offered, child_ended, out_ended, err_ended, input_written, input_refused } kind;
  int at = 0;  // for offered: when the input was offered; for child_ended: when the end is seen
};

// The step a row expects. The fields after what are compared only for the kind of step they belong
// to, so a settle row gives no more than Do::settle. For a wait, an empty wake is itself a claim:
// the step must name no time either.
struct Expected {
  Do what;
  std::optional<int> wake;  // for Do::wait
  End end = End::finished;  // for Do::stop
  // True in the rows that stop on a time-out, an output held open or refused input; false where
  // the child and both outputs came to their end.
  bool end_tree = false;
};

// The events are applied in the order listed, then the policy is asked once, at now. Grace, limit
// and now are in milliseconds, like the event times.
struct Row {
  const char* name;
  int grace;
  std::optional<int> limit;
  bool writing;
  std::vector<Event> events;
  int now;
  Expected expected;
  // For Do::settle: whether every output is at its end with what was waiting, and the verdict.
  std::optional<bool> settled_at_end = std::nullopt;
  // Set, together with settled_at_end, in the rows that expect Do::settle, and empty in the
  // others.
  std::optional<Expected> after_settling = std::nullopt;
};

// Builds a policy and replays the row's events on it. Every time is handed in, so no row sleeps or
// depends on the speed of the machine.
DrainPolicy policy_after(const Row& row) {
  DrainLimits limits;
  limits.leak_grace = milliseconds(row.grace);
  // A row without a limit keeps the default of DrainLimits, which the rows take to mean none: the
  // first one expects a wait with no wake time.
  if (row.limit) limits.time_limit = milliseconds(*row.limit);
  DrainPolicy policy(limits, row.writing);
  for (const Event& event : row.events) {
    switch (event.kind) {
      case Event::offered: policy.input_offered(at(event.at)); break;
      case Event::child_ended: policy.child_ended(at(event.at)); break;
      // Outputs are told apart by index: 0 for out, 1 for err.
      case Event::out_ended: policy.output_ended(0); break;
      case Event::err_ended: policy.output_ended(1); break;
      case Event::input_written: policy.input_written(); break;
      case Event::input_refused: policy.input_refused(); break;
    }
  }
  return policy;
}

// A failed ASSERT leaves only this function, so the caller carries on with its row and the ones
// after it. A wrong kind of step also skips the comparisons below, which would mean nothing for
// it.
void expect_step(const DrainPolicy::Step& step, const Expected& expected, const std::string& name) {
  ASSERT_EQ(step.what, expected.what) << name;
  if (expected.what == Do::wait) {
    // Both must be set or both empty; this also guards the dereference of step.wake below.
    ASSERT_EQ(step.wake.has_value(), expected.wake.has_value()) << name;
    if (expected.wake) {
      EXPECT_EQ(*step.wake, at(*expected.wake)) << name;
    }
  }
  if (expected.what == Do::stop) {
    EXPECT_EQ(step.end, expected.end) << name;
    EXPECT_EQ(step.end_tree, expected.end_tree) << name;
  }
}

// Deadlines are sums: input offered at 4000 with a limit of 3000 wakes at 7000, and an end seen at
// 200 with a grace of 1000 wakes at 1200. A deadline counts as reached when now equals it: limit
// 3000 at 3000 stops, and an end at 100 with a grace of 1000 settles at 1100. Once the end has
// been seen, the grace alone sets the wake: an end at 2500 waits until 3500, past the limit of
// 3000.
TEST(DrainPolicy, DecidesFromTheEventsAndTheTime) {
  using E = Event;
  // clang-format off
  const Row rows[] = {
      {"running, no limit: wait for an event, however long", 1000, std::nullopt, false, {{E::offered, 0}}, 50,
       {Do::wait, std::nullopt}},
      {"running: wait no later than the limit", 1000, 3000, false, {{E::offered, 0}}, 50, {Do::wait, 3000}},
      {"the limit comes first: the tree is ended", 1000, 3000, false, {{E::offered, 0}}, 3000,
       {Do::stop, std::nullopt, End::timed_out, true}},
      {"input not yet offered: no limit binds, however late it is", 1000, 3000, true, {}, 5000, {Do::wait, std::nullopt}},
      {"the input offered late (the drain was stopped): the limit counts from then", 1000, 3000, true,
       {{E::offered, 4000}}, 5000, {Do::wait, 7000}},
      {"offered late, and the limit reached from there", 1000, 3000, true, {{E::offered, 4000}}, 7000,
       {Do::stop, std::nullopt, End::timed_out, true}},
      {"the first offer counts, a later one moves nothing", 1000, 3000, true, {{E::offered, 4000}, {E::offered, 6500}},
       7000, {Do::stop, std::nullopt, End::timed_out, true}},
      {"offered, never read: still ended at the limit", 1000, 300, true, {{E::offered, 100}}, 400,
       {Do::stop, std::nullopt, End::timed_out, true}},
      {"ended and both outputs done: finished", 1000, 3000, false,
       {{E::offered, 0}, {E::out_ended}, {E::err_ended}, {E::child_ended, 10}}, 10,
       {Do::stop, std::nullopt, End::finished, false}},
      {"both outputs done but the child runs: wait for it", 1000, std::nullopt, false, {{E::out_ended}, {E::err_ended}}, 10,
       {Do::wait, std::nullopt}},
      {"ended, an output open: wait out the grace from when the end was seen", 1000, std::nullopt, false,
       {{E::out_ended}, {E::child_ended, 200}}, 700, {Do::wait, 1200}},
      {"the end seen late, a second sighting moves nothing", 1000, std::nullopt, false,
       {{E::child_ended, 200}, {E::child_ended, 900}}, 1100, {Do::wait, 1200}},
      {"ended after the limit passed: judged on its end, not timed out", 1000, 3000, false,
       {{E::offered, 0}, {E::child_ended, 5000}}, 5000, {Do::wait, 6000}},
      {"ended before the limit: the grace may run past it", 1000, 3000, false, {{E::offered, 0}, {E::child_ended, 2500}},
       3200, {Do::wait, 3500}},
      {"a grace of 0: what is waiting is read at once", 0, std::nullopt, false, {{E::child_ended, 40}}, 40,
       {Do::settle, std::nullopt}, true, Expected{Do::stop, std::nullopt, End::finished, false}},
      {"the grace is over, a holder wrote late and lives on: held, the tree ended", 1000, 3000, false,
       {{E::offered, 0}, {E::out_ended}, {E::child_ended, 100}}, 1100, {Do::settle, std::nullopt}, false,
       Expected{Do::stop, std::nullopt, End::output_held_open, true}},
      {"the grace is over, the holder let go meanwhile: finished", 1000, std::nullopt, false, {{E::child_ended, 100}}, 1100,
       {Do::settle, std::nullopt}, true, Expected{Do::stop, std::nullopt, End::finished, false}},
      {"the holder lets go within the grace: finished at once", 1000, std::nullopt, false,
       {{E::child_ended, 100}, {E::out_ended}, {E::err_ended}}, 300, {Do::stop, std::nullopt, End::finished, false}},
      {"input refused: stop at once, the tree ended", 1000, 3000, true, {{E::offered, 0}, {E::input_refused}}, 10,
       {Do::stop, std::nullopt, End::finished, true}},
      {"input refused after the child ended, outputs open", 1000, std::nullopt, true,
       {{E::child_ended, 5}, {E::input_refused}}, 10, {Do::stop, std::nullopt, End::finished, true}},
      {"input written, running: waits as before", 1000, 3000, true, {{E::offered, 0}, {E::input_written}}, 10,
       {Do::wait, 3000}},
  };
  // clang-format on
  for (const Row& row : rows) {
    // Const, so the state comes from the replayed events alone, and next and settled have to be
    // callable without changing the policy.
    const DrainPolicy policy = policy_after(row);
    const DrainPolicy::Step step = policy.next(at(row.now));
    expect_step(step, row.expected, row.name);
    // Settling takes two questions: next says to read what is waiting, then settled turns the
    // result of that read into the verdict. The row supplies the result, as no real pipe is read
    // here.
    if (row.expected.what == Do::settle) {
      // Both optionals are dereferenced below. Unlike a failure inside expect_step, this one ends
      // the whole test.
      ASSERT_TRUE(row.settled_at_end && row.after_settling) << row.name;
      expect_step(policy.settled(*row.settled_at_end), *row.after_settling,
                  std::string(row.name) + " (settled)");
    }
  }
}

// The constructor's flag is the starting value of writing(), and either outcome turns it off.
TEST(DrainPolicy, TheInputIsWrittenUntilItIsTakenOrRefused) {
  DrainLimits limits;
  DrainPolicy policy(limits, true);
  EXPECT_TRUE(policy.writing());
  policy.input_written();
  EXPECT_FALSE(policy.writing());
  // A second policy is needed because the first has already stopped writing, so a refusal there
  // would show nothing.
  DrainPolicy refusing(limits, true);
  refusing.input_refused();
  EXPECT_FALSE(refusing.writing());
  EXPECT_FALSE(DrainPolicy(limits, false).writing());
}

// Pieces as a pipe may cut them: the prefix known to be valid follows every piece, a sequence
// cut by a piece's end is completed by the next, and an ill-formed byte settles it for good.
TEST(CapturedOutput, KeepsTheValidUtf8PrefixPieceByPiece) {
  struct Pieces {
    const char* name;
    std::vector<std::string_view> pieces;
    // Counted in bytes from the start of the whole output, not in characters or per piece: "caf"
    // is 3, C3 A9 is 2 and "!" is 1, which makes 6. An unfinished sequence at the end is left out,
    // so "ok" followed by E2 82 gives 2.
    std::size_t valid;
  };
  // clang-format off
  const Pieces rows[] = {
      {"ASCII in two pieces", {"hello ", "world"}, 11},
      {"a two-byte sequence cut between pieces", {"caf\xC3", "\xA9!"}, 6},
      {"a four-byte sequence cut twice", {"\xF0\x9F", "\x98", "\x80."}, 5},
      {"a sequence cut by the end of the output", {"ok\xE2\x82"}, 2},
      {"an ill-formed byte settles the prefix", {"ab\xFF", "cd", "\xC3\xA9"}, 2},
  };
  // clang-format on
  for (const Pieces& row : rows) {
    // New for each row, since the prefix carries over from one piece to the next.
    CapturedOutput output;
    for (const std::string_view piece : row.pieces) {
      // The piece has to be stored first: check_new_piece takes no argument and works on what
      // output already holds.
      ASSERT_TRUE(output.bytes.append(piece)) << row.name;
      output.check_new_piece();
    }
    // Read before text() is called, because that call consumes output.
    EXPECT_EQ(output.valid_utf8, row.valid) << row.name;
    const hc::platform::OutputText text = std::move(output).text();
    // The prefix must come through the conversion unchanged.
    EXPECT_EQ(text.valid_utf8_prefix(), row.valid) << row.name;
  }
}

}  // namespace
