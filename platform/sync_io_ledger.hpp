// Which handles have a synchronous request under way. Windows serializes the I/O of a handle
// opened without FILE_FLAG_OVERLAPPED: a second request on it (a peek, a write, a query) waits
// until the first ends, which for a pipe read may be never. Wine does not, so a drain that
// breaks the rule passes there and hangs on Windows. Test builds of the Windows handle helpers
// note every request here and stop the program at a second one on the same handle, so that the
// rule holds under wine too. Plain logic, tested on every system.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace hc::platform {

class SyncRequestLedger {
 public:
  // Notes a request on `handle`; false when one is under way on it already (the caller is
  // about to break the rule).
  bool begin(const void* handle);
  // The request on `handle` has returned.
  void end(const void* handle);

 private:
  std::mutex lock_;
  std::vector<const void*> handles_;
};

}  // namespace hc::platform
