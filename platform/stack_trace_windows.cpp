// Stack traces from CaptureStackBackTrace: each frame as its module's file name and the offset
// in it, which a debugger or addr2line turns into a source line.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/stack_trace.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

std::string describe_frame(void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  HMODULE module = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) != 0) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      std::wstring_view name(path, length);
      const std::size_t slash = name.find_last_of(L"\\/");
      if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
      char offset[32];
      std::snprintf(
          offset, sizeof offset, "+0x%llx",
          static_cast<unsigned long long>(where - reinterpret_cast<std::uintptr_t>(module)));
      return to_utf8(name) + offset;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(where));
  return text;
}

}  // namespace

std::vector<std::string> capture_stack_trace(unsigned skip) {
  constexpr unsigned long kMaxFrames = 62;  // the limit of CaptureStackBackTrace on older systems
  void* frames[kMaxFrames];
  const USHORT count = CaptureStackBackTrace(skip + 1, kMaxFrames, frames, nullptr);
  std::vector<std::string> trace;
  for (USHORT i = 0; i < count; ++i) trace.push_back(describe_frame(frames[i]));
  return trace;
}

}  // namespace hc::platform
