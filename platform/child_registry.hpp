// The process trees of the children still running, so that all of them can be ended at once
// (an interrupted or abandoned run). Private to platform/; child_registry.cpp serves both
// systems, and each process_*.cpp says how one tree ends.
#pragma once

namespace hc::platform {

class ChildTree {
 public:
  // Ends every process of the tree now. Called with the registry's lock held.
  virtual void end_tree() noexcept = 0;

 protected:
  ~ChildTree() = default;
};

// Adds a tree that has just started. When every tree has already been ended for good, ends
// this one at once too and returns false.
bool register_child_tree(ChildTree& tree);
// Removes a tree before its handles close, so that it is never ended after that.
void unregister_child_tree(ChildTree& tree);

}  // namespace hc::platform
