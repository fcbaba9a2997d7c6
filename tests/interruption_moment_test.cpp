// What the ending of an interrupted run finds under way on another thread at that moment: a tool
// run being started, a report write. Each test holds the other thread inside that step until the
// ending has begun to wait for it (an observer says so), or has returned without waiting, so the
// order is fixed; the only time in them is the freeze's own bound on its wait for a write (half a
// second, for a thread already free to go on). Each test ends something for good in its process
// (the tool runs, the output), no two the same thing; CTest runs each in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/child_registry.hpp"
#include "platform/console.hpp"

namespace {

using std::chrono::steady_clock;

// Far past any wait these tests make: a bound only for a test that would otherwise hang.
constexpr std::chrono::minutes kFar{1};

// The moments of one test, each set once, that the two threads wait for.
struct Moments {
  std::mutex lock;
  std::condition_variable changed;
  bool under_way = false;   // the other thread is inside its step
  bool waited_for = false;  // the ending has begun to wait for it
  bool returned = false;    // the ending has returned

  void set(bool Moments::*moment) {
    {
      const std::lock_guard guard(lock);
      this->*moment = true;
    }
    changed.notify_all();
  }
  // Waits until either moment has come.
  void wait_for(bool Moments::*one, bool Moments::*other) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return this->*one || this->*other; });
  }
  void wait_for(bool Moments::*one) { wait_for(one, one); }
  void reset() {
    const std::lock_guard guard(lock);
    under_way = waited_for = returned = false;
  }
};

Moments moments;
void ending_waits() { moments.set(&Moments::waited_for); }

// A tool's tree that only records that it was ended.
class FakeTree final : public hc::platform::ChildTree {
 public:
  void end_tree() noexcept override { ended.store(true); }
  bool is_empty() const noexcept override { return ended.load(); }
  std::uint64_t root_id() const noexcept override { return 0; }
  std::atomic<bool> ended{false};
};

// A tool whose start is under way when the run is interrupted starts only after the ending has
// closed the registry: the ending waits for that start, which ends its own tree, so the ending
// never returns with the tool running. Then nothing more starts.
TEST(InterruptionMoment, TheEndingOfTheToolRunsWaitsForAStartUnderWay) {
  moments.reset();
  hc::platform::set_start_wait_observer(ending_waits);
  FakeTree tree;
  bool permitted = false;
  bool added = true;
  std::thread starting([&] {
    hc::platform::ChildStart start;
    permitted = start.permitted();
    moments.set(&Moments::under_way);
    moments.wait_for(&Moments::waited_for, &Moments::returned);
    // The tool has started; the registry it joins was closed meanwhile.
    added = start.add(tree);
  });
  moments.wait_for(&Moments::under_way);
  const bool settled = hc::platform::end_every_child_until(steady_clock::now() + kFar);
  const bool ended_by_then = tree.ended.load();
  moments.set(&Moments::returned);
  starting.join();
  hc::platform::set_start_wait_observer(nullptr);

  ASSERT_TRUE(permitted);
  EXPECT_TRUE(settled);
  EXPECT_TRUE(ended_by_then) << "the ending returned while a tool it had not ended was starting";
  EXPECT_FALSE(added);
  EXPECT_FALSE(hc::platform::ChildStart().permitted());
}

// A report write under way on another thread when the output is frozen is finished before the
// freeze returns, and so before the clean-up and the exit: the report never ends mid-write.
TEST(InterruptionMoment, TheFreezeWaitsForAWriteUnderWay) {
  moments.reset();
  hc::platform::set_freeze_wait_observer(ending_waits);
  bool written = false;
  std::thread writing([&] {
    hc::platform::write_with_output([&] {
      moments.set(&Moments::under_way);
      moments.wait_for(&Moments::waited_for, &Moments::returned);
      written = true;
    });
  });
  moments.wait_for(&Moments::under_way);
  hc::platform::freeze_output(steady_clock::now() + kFar);
  const bool written_by_then = written;
  moments.set(&Moments::returned);
  writing.join();
  hc::platform::set_freeze_wait_observer(nullptr);

  EXPECT_TRUE(written_by_then) << "the freeze returned in the middle of a write";
  // Frozen: a write from any other thread is dropped.
  bool later = false;
  std::thread([&] { hc::platform::write_with_output([&] { later = true; }); }).join();
  EXPECT_FALSE(later);
}

}  // namespace
