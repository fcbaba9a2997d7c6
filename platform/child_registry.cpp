// The registry of running child process trees.
#include "platform/child_registry.hpp"

#include <mutex>
#include <set>

#include "platform/process.hpp"

namespace hc::platform {
namespace {

struct Registry {
  std::mutex lock;
  std::set<ChildTree*> trees;
  bool closed = false;
};

// Never destroyed: an interruption may end the process while other threads still use it.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

bool register_child_tree(ChildTree& tree) {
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

void end_every_child() {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  r.closed = true;
  for (ChildTree* tree : r.trees) tree->end_tree();
}

}  // namespace hc::platform
