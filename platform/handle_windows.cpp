// The shared handle loops of Windows platform code.
#include "platform/handle_windows.hpp"

#include <cstdlib>
#include <vector>

#include "platform/sync_io_ledger.hpp"

namespace hc::platform {

#ifdef HC_CHECK_SYNC_IO
namespace {

// Never destroyed: a request may be under way on another thread while the process exits.
SyncRequestLedger& ledger() {
  static SyncRequestLedger* const instance = new SyncRequestLedger;
  return *instance;
}

}  // namespace

SyncRequest::SyncRequest(HANDLE handle) : handle_(handle) {
  // begin() gives false when the handle already has a request under way; otherwise the
  // destructor's end() closes the one begun here.
  if (ledger().begin(handle)) return;
  // Straight to the handle: the console's own helpers may be the ones that broke the rule.
  static constexpr char message[] =
      "hook_chain: a second synchronous request on a handle that has one under way; Windows would "
      "make it wait for the first (a pipe read may never end)\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
  std::abort();
}

SyncRequest::~SyncRequest() { ledger().end(handle_); }
#else
SyncRequest::SyncRequest(HANDLE handle) : handle_(handle) {}
SyncRequest::~SyncRequest() = default;
#endif

Result<void> write_all_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // Compared before the cast, so that a length past 32 bits is not cut short: 2.5 MiB goes out
    // as 1, 1 and 0.5 MiB.
    const DWORD chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // Lives for one turn of the loop, so its destructor ends this request before the next turn
    // begins another on the same handle; held longer, it would trip the check.
    const SyncRequest request(handle);
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    // A write may take less than asked; the next turn goes on from the first byte not taken.
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> read_to_end_handle(HANDLE handle, std::string& into, DataEnd end) {
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    DWORD n = 0;
    const SyncRequest request(handle);
    if (!ReadFile(handle, buffer.data(), kReadChunk, &n, nullptr)) {
      // Fetched at once, before another call, such as the destructor of `request`, can change the
      // thread's last error.
      const DWORD code = GetLastError();
      if (end == DataEnd::pipe && code == ERROR_BROKEN_PIPE) return {};
      return error_from_code(static_cast<int>(code));
    }
    // On a pipe, 0 bytes fall through: nothing is appended and the loop reads on.
    if (n == 0 && end == DataEnd::file) return {};
    into.append(buffer.data(), n);
  }
}

Result<bool> read_some_handle(HANDLE handle, GrowingBuffer& into, DataEnd end) {
  auto room = into.room(kReadRoom);
  if (!room) return room.error();
  const DWORD asked = room.value().size() > kReadLimit ? kReadLimit : static_cast<DWORD>(room.value().size());
  DWORD n = 0;
  const SyncRequest request(handle);
  if (!ReadFile(handle, room.value().data(), asked, &n, nullptr)) {
    const DWORD code = GetLastError();
    if (end == DataEnd::pipe && code == ERROR_BROKEN_PIPE) return false;
    return error_from_code(static_cast<int>(code));
  }
  if (n == 0 && end == DataEnd::file) return false;
  // On a pipe this may count 0 bytes; the true below still has the caller read again.
  into.added(n);
  return true;
}

Result<void> read_to_end_handle(HANDLE handle, GrowingBuffer& into, DataEnd end) {
  for (;;) {
    auto more = read_some_handle(handle, into, end);
    // What earlier turns read stays in `into` when a later one fails.
    if (!more) return more.error();
    if (!more.value()) return {};
  }
}

}  // namespace hc::platform
