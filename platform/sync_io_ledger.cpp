// The ledger of synchronous requests under way.
#include "platform/sync_io_ledger.hpp"

#include <algorithm>

namespace hc::platform {

bool SyncRequestLedger::begin(const void* handle) {
  const std::lock_guard guard(lock_);
  // A refused request adds no entry, so calling end() for it would erase the entry of the one
  // still running.
  if (std::find(handles_.begin(), handles_.end(), handle) != handles_.end()) return false;
  handles_.push_back(handle);
  return true;
}

void SyncRequestLedger::end(const void* handle) {
  const std::lock_guard guard(lock_);
  const auto found = std::find(handles_.begin(), handles_.end(), handle);
  // begin() never lists a handle twice, so one erase suffices; an unlisted handle is ignored.
  if (found != handles_.end()) handles_.erase(found);
}

}  // namespace hc::platform
