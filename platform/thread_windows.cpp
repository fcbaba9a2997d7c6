// Thread facts on Windows.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/processor_count.hpp"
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

// The processors this process may run on: its affinity mask, as sched_getaffinity on POSIX.
unsigned logical_processors() {
  const ProcessorFacts facts{
      [] { return static_cast<unsigned>(GetActiveProcessorGroupCount()); },
      [](std::span<unsigned short> groups) -> std::optional<unsigned> {
        USHORT count = static_cast<USHORT>(std::min<std::size_t>(groups.size(), 0xFFFF));
        if (!GetProcessGroupAffinity(GetCurrentProcess(), &count, groups.data())) return std::nullopt;
        return count;
      },
      []() -> std::optional<std::uint64_t> {
        DWORD_PTR process_mask = 0;
        DWORD_PTR system_mask = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return std::nullopt;
        return static_cast<std::uint64_t>(process_mask);
      },
      [] { return static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); },
  };
  const unsigned count = count_logical_processors(facts);
  return count > 0 ? count : std::thread::hardware_concurrency();
}

}  // namespace hc::platform
