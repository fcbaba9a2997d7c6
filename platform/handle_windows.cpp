// The shared handle loops of Windows platform code.
#include "platform/handle_windows.hpp"

#include <vector>

namespace hc::platform {

Result<void> write_all_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> read_to_end_handle(HANDLE handle, std::string& into, DataEnd end) {
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer.data(), kReadChunk, &n, nullptr)) {
      const DWORD code = GetLastError();
      if (end == DataEnd::pipe && code == ERROR_BROKEN_PIPE) return {};
      return error_from_code(static_cast<int>(code));
    }
    if (n == 0 && end == DataEnd::file) return {};
    into.append(buffer.data(), n);
  }
}

Result<bool> read_some_handle(HANDLE handle, GrowingBuffer& into, DataEnd end) {
  auto room = into.room(kReadRoom);
  if (!room) return room.error();
  const DWORD asked = room.value().size() > kReadLimit ? kReadLimit : static_cast<DWORD>(room.value().size());
  DWORD n = 0;
  if (!ReadFile(handle, room.value().data(), asked, &n, nullptr)) {
    const DWORD code = GetLastError();
    if (end == DataEnd::pipe && code == ERROR_BROKEN_PIPE) return false;
    return error_from_code(static_cast<int>(code));
  }
  if (n == 0 && end == DataEnd::file) return false;
  into.added(n);
  return true;
}

Result<void> read_to_end_handle(HANDLE handle, GrowingBuffer& into, DataEnd end) {
  for (;;) {
    auto more = read_some_handle(handle, into, end);
    if (!more) return more.error();
    if (!more.value()) return {};
  }
}

}  // namespace hc::platform
