// Thread facts on Windows.
#include <windows.h>

#include <bit>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/thread.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on, where at first only KernelBase.dll
  // exports it; look it up rather than fail to load on older systems.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    for (const wchar_t* module_name : {L"kernel32.dll", L"KernelBase.dll"}) {
      const HMODULE module = GetModuleHandleW(module_name);
      if (module == nullptr) continue;
      if (FARPROC found = GetProcAddress(module, "SetThreadDescription"); found != nullptr) {
        return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
      }
    }
    return SetDescription{nullptr};
  }();
  if (set_description != nullptr) set_description(GetCurrentThread(), to_wide(name).c_str());
}

// The processors this process may run on: its affinity mask, as sched_getaffinity on POSIX. A
// process spread over several processor groups has no single mask; count all it may use then.
unsigned logical_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  USHORT group_count = 0;
  USHORT groups[2] = {};
  const bool one_group = GetActiveProcessorGroupCount() == 1 ||
                         (GetProcessGroupAffinity(GetCurrentProcess(), &group_count, groups) && group_count == 1);
  if (one_group && GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
  }
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<unsigned>(count) : std::thread::hardware_concurrency();
}

}  // namespace hc::platform
