// The registry of running child process trees.
#include "platform/child_registry.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "platform/process.hpp"

namespace hc::platform {
namespace {

struct Registry {
  std::mutex lock;
  std::set<ChildTree*> trees;
  bool closed = false;
  unsigned starting = 0;  // starts under way (ChildStart)
  std::condition_variable started;
};

// Never destroyed: an interruption may end the process while other threads still use it.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

std::atomic<void (*)()> start_wait_observer{nullptr};

}  // namespace

ChildStart::ChildStart() {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  permitted_ = !r.closed;
  if (permitted_) ++r.starting;
}

ChildStart::~ChildStart() {
  if (!permitted_) return;
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  if (--r.starting == 0) r.started.notify_all();
}

bool ChildStart::add(ChildTree& tree) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  if (r.closed) {
    tree.end_tree();
    return false;
  }
  r.trees.insert(&tree);
  return true;
}

void unregister_child_tree(ChildTree& tree) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  r.trees.erase(&tree);
}

bool every_child_tree_empty() {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  for (const ChildTree* tree : r.trees) {
    if (!tree->is_empty()) return false;
  }
  return true;
}

bool is_child_tree_root(std::uint64_t id) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  for (const ChildTree* tree : r.trees) {
    if (tree->root_id() == id) return true;
  }
  return false;
}

namespace {

// Ends every tree and closes the registry; then waits for the starts under way, until `deadline`
// when there is one. Whether none is left under way.
bool end_all(std::optional<std::chrono::steady_clock::time_point> deadline) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  r.closed = true;
  for (ChildTree* tree : r.trees) tree->end_with_the_run();
  // A start under way ends its tree itself when it finds the registry closed.
  while (r.starting != 0) {
    if (auto* observer = start_wait_observer.load()) observer();
    if (!deadline) {
      r.started.wait(guard);
    } else if (r.started.wait_until(guard, *deadline) == std::cv_status::timeout) {
      return r.starting == 0;
    }
  }
  return true;
}

}  // namespace

void end_every_child() { (void)end_all(std::nullopt); }

bool end_every_child_until(std::chrono::steady_clock::time_point deadline) { return end_all(deadline); }

void set_start_wait_observer(void (*observer)()) { start_wait_observer.store(observer); }

}  // namespace hc::platform
