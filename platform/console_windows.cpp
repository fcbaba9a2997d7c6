// Standard streams on Windows, written with WriteFile so that a failure is seen at once.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "platform/console.hpp"
#include "platform/console_stream.hpp"
#include "platform/handle_windows.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

// WriteConsoleW shares one buffer of 64 KiB with every writer of the console, and older systems
// fail larger writes with ERROR_NOT_ENOUGH_MEMORY; 8192 characters is well below.
constexpr DWORD kConsoleChunk = 8192;

// A console shows bytes in its own code page, so UTF-8 text goes to it as UTF-16 instead.
Result<void> write_console(HANDLE console, std::string_view bytes) {
  const std::wstring text = to_wide(bytes);
  std::wstring_view rest(text);
  while (!rest.empty()) {
    DWORD chunk = rest.size() > kConsoleChunk ? kConsoleChunk : static_cast<DWORD>(rest.size());
    // Never split a surrogate pair between two writes.
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(console, rest.data(), chunk, &written, nullptr)) return last_error();
    rest.remove_prefix(written);
  }
  return {};
}

}  // namespace

Result<void> write_stream(Stream stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return error_with_text("BrokenPipe", "the standard stream is closed");
  }
  if (DWORD mode = 0; GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
  return write_all_handle(handle, bytes);
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

// The console's mode before we turned colour sequences on, to give back on the way out: the
// console outlives us, and a shell after us may not expect them.
std::atomic<HANDLE> changed_console{nullptr};
DWORD mode_before = 0;

}  // namespace

bool enable_terminal_colors() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (changed_console.load() == nullptr) {
    mode_before = mode;
    changed_console.store(handle);
    std::atexit([] { restore_terminal_mode(); });
  }
  return true;
}

void restore_terminal_mode() noexcept {
  if (const HANDLE handle = changed_console.exchange(nullptr); handle != nullptr)
    SetConsoleMode(handle, mode_before);
}

}  // namespace hc::platform
