// Thread facts on Windows.
#include <windows.h>

#include <string>
#include <thread>

#include "platform/thread.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; look it up rather than fail to load.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), to_wide(name).c_str());
}

unsigned logical_processors() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<unsigned>(count) : std::thread::hardware_concurrency();
}

}  // namespace hc::platform
