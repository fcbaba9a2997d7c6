// The process trees of the children still running, so that all of them can be ended at once
// (an interrupted or abandoned run). Private to platform/; child_registry.cpp serves both
// systems, and each process_*.cpp says how one tree ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace hc::platform {

class ChildTree {
 public:
  // Ends every process of the tree now. Called with the registry's lock held.
  virtual void end_tree() noexcept = 0;
  // Whether no process of the tree is left (after end_tree(), once the system has ended them).
  virtual bool is_empty() const noexcept = 0;
  // The system's id of the tree's first process.
  virtual std::uint64_t root_id() const noexcept = 0;
  // end_tree() for end_every_child(), remembered: the run ended this tree, not its own doing.
  void end_with_the_run() noexcept {
    ended_with_the_run_.store(true);
    end_tree();
  }
  bool ended_with_the_run() const { return ended_with_the_run_.load(); }

 protected:
  ~ChildTree() = default;

 private:
  std::atomic<bool> ended_with_the_run_{false};
};

// Held from just before a tree is started until it is registered. end_every_child() waits for
// every start under way, so that a tree started at that moment is either ended by it or never
// started, and none outlives the run unseen.
class ChildStart {
 public:
  ChildStart();
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;

  // False when every tree has already been ended for good: start nothing.
  bool permitted() const { return permitted_; }
  // Adds the tree that has just started. When every tree was ended meanwhile, ends this one at
  // once too and returns false.
  bool add(ChildTree& tree);

 private:
  bool permitted_;
};

// Removes a tree before its handles close, so that it is never ended after that.
void unregister_child_tree(ChildTree& tree);

// end_every_child() for a run that is being interrupted: waits for the starts under way until
// `deadline` at most (a start the system holds up must not hold up the ending past its budget;
// it ends its own tree when it gets to add()). Whether none was left under way.
bool end_every_child_until(std::chrono::steady_clock::time_point deadline);

// For tests: `observer` is called, with the registry's lock held, each time the ending of every
// tree begins to wait for the starts under way; a start can only go on once that wait has begun.
void set_start_wait_observer(void (*observer)());

// Whether every tree still registered is empty: after end_every_child(), that the files its
// processes held are closed. A tree its owner has already waited for is no longer listed.
bool every_child_tree_empty();

// Whether `id` is the first process of a tree still registered: a tool run's own process.
bool is_child_tree_root(std::uint64_t id);

}  // namespace hc::platform
