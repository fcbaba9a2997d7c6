// Stack traces from CaptureStackBackTrace. Each frame names its module and the offset in it,
// and gives the address as the module's file has it (its preferred image base plus the offset),
// which `addr2line -e <module>` turns into a source line whatever address the module was
// loaded at. The trace ends at the function the thread started in: what called that is the
// system's.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/stack_trace.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

// The image base a module's file asks for, read from the file: the loaded copy's header holds
// the base it was moved to.
std::uint64_t preferred_image_base(const wchar_t* file) {
  const HANDLE handle =
      CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  unsigned char header[4096];
  DWORD got = 0;
  const BOOL read = ReadFile(handle, header, sizeof header, &got, nullptr);
  CloseHandle(handle);
  if (!read || got < sizeof(IMAGE_DOS_HEADER)) return 0;
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, header, sizeof dos);
  const auto at = static_cast<std::size_t>(dos.e_lfanew);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || at + sizeof(IMAGE_NT_HEADERS64) > got) return 0;
  IMAGE_NT_HEADERS64 nt{};
  std::memcpy(&nt, header + at, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return 0;
  return nt.OptionalHeader.ImageBase;
}

std::string describe_frame(void* address, std::map<HMODULE, std::uint64_t>& bases) {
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
      const auto offset = static_cast<unsigned long long>(where - reinterpret_cast<std::uintptr_t>(module));
      auto base = bases.find(module);
      if (base == bases.end()) base = bases.emplace(module, preferred_image_base(path)).first;
      char text[96];
      if (base->second != 0) {
        // A return address: the call it returns from ends one byte before.
        std::snprintf(text, sizeof text, "+0x%llx (addr2line 0x%llx)", offset,
                      static_cast<unsigned long long>(base->second + offset - 1));
      } else {
        std::snprintf(text, sizeof text, "+0x%llx", offset);
      }
      return to_utf8(name) + text;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(where));
  return text;
}

// The address the calling thread started at (for the main thread, the program's entry point).
std::uintptr_t thread_start_address() {
  using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  static const auto query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  void* start = nullptr;
  if (query == nullptr ||
      query(GetCurrentThread(), kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) < 0) {
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(start);
}

// Whether the return address `address` lies in the function that begins at `start`.
bool is_in_function_at(void* address, std::uintptr_t start) {
  DWORD64 image_base = 0;
  const PRUNTIME_FUNCTION function =
      RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(address) - 1, &image_base, nullptr);
  return function != nullptr && image_base + function->BeginAddress == start;
}

}  // namespace

std::vector<std::string> capture_stack_trace(unsigned skip) {
  constexpr unsigned long kMaxFrames = 62;  // the limit of CaptureStackBackTrace on older systems
  void* frames[kMaxFrames];
  const USHORT count = CaptureStackBackTrace(skip + 1, kMaxFrames, frames, nullptr);
  const std::uintptr_t start = thread_start_address();
  std::map<HMODULE, std::uint64_t> bases;
  std::vector<std::string> trace;
  for (USHORT i = 0; i < count; ++i) {
    trace.push_back(describe_frame(frames[i], bases));
    if (start != 0 && is_in_function_at(frames[i], start)) break;
  }
  return trace;
}

}  // namespace hc::platform
