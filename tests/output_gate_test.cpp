// The freeze of the standard streams, on a gate of the test's own: who may still write once the
// output is frozen, and which writes the freeze waits for. Every freeze here is given a deadline
// already past, so it only looks at what is under way and never waits.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "platform/output_gate.hpp"
#include "platform/timed_lock.hpp"

namespace {

using hc::platform::OutputGate;
using hc::platform::TimedLock;

OutputGate::Clock::time_point past() { return OutputGate::Clock::now() - std::chrono::seconds(1); }

TEST(OutputGate, AWriteUnderWayIsWaitedForAndOneThatThrewIsNot) {
  {
    OutputGate gate;
    TimedLock stream;
    std::promise<void> entered;
    std::promise<void> release;
    std::thread writer([&] {
      (void)gate.pass(stream, [&] {
        entered.set_value();
        release.get_future().wait();
      });
    });
    entered.get_future().wait();
    EXPECT_FALSE(gate.freeze(past())) << "a write still under way";
    release.set_value();
    writer.join();
  }
  {
    OutputGate gate;
    TimedLock stream;
    EXPECT_THROW((void)gate.pass(stream, [] { throw std::runtime_error("out of memory"); }),
                 std::runtime_error);
    EXPECT_TRUE(gate.freeze(past())) << "a write that threw is still counted as under way";
    // Its stream is free again: the freezer has it at once.
    bool wrote = false;
    EXPECT_TRUE(gate.pass(stream, [&] { wrote = true; }));
    EXPECT_TRUE(wrote);
  }
}

TEST(OutputGate, OnceFrozenOnlyTheFreezerWritesAndOthersAreDroppedQuietly) {
  OutputGate gate;
  TimedLock stream;
  EXPECT_FALSE(gate.frozen());
  EXPECT_TRUE(gate.freeze(past()));
  EXPECT_TRUE(gate.frozen());

  bool other_wrote = false;
  bool other_passed = false;
  std::thread other([&] { other_passed = gate.pass(stream, [&] { other_wrote = true; }); });
  other.join();
  EXPECT_TRUE(other_passed);
  EXPECT_FALSE(other_wrote);

  bool freezer_wrote = false;
  EXPECT_TRUE(gate.pass(stream, [&] { freezer_wrote = true; }));
  EXPECT_TRUE(freezer_wrote);

  // The freezer gives up on a stream another writer holds past the freeze's deadline.
  stream.lock();
  EXPECT_FALSE(gate.pass(stream, [] {}));
  stream.unlock();
}

}  // namespace
