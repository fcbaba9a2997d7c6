// Makes a junction or a directory symbolic link on Windows, as a tool might leave one in its
// home: link_maker junction|symlink|unix-symlink LINK TARGET. Exits 0 when the link exists
// afterwards as a reparse point, 1 when this system cannot make that kind. Under wine also
// link_maker unix-remove LINK -, which removes a link made by unix-symlink.
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// REPARSE_DATA_BUFFER for a mount point, which the SDK keeps in a driver header.
bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
  const std::size_t print_bytes = target.size() * sizeof(wchar_t);
  // Tag, data length, reserved; then four offsets/lengths; then both names with their NULs.
  const std::size_t path_buffer = substitute_bytes + sizeof(wchar_t) + print_bytes + sizeof(wchar_t);
  const std::size_t data_length = 8 + path_buffer;
  std::vector<unsigned char> buffer(8 + data_length, 0);
  auto put32 = [&](std::size_t at, DWORD value) { std::memcpy(buffer.data() + at, &value, 4); };
  auto put16 = [&](std::size_t at, std::size_t value) {
    const WORD word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, 2);
  };
  put32(0, IO_REPARSE_TAG_MOUNT_POINT);
  put16(4, data_length);
  put16(8, 0);
  put16(10, substitute_bytes);
  put16(12, substitute_bytes + sizeof(wchar_t));
  put16(14, print_bytes);
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute_bytes);
  std::memcpy(buffer.data() + 16 + substitute_bytes + sizeof(wchar_t), target.c_str(), print_bytes);
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(handle);
  return done != FALSE;
}

bool make_symlink(const std::wstring& link, const std::wstring& target) {
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) !=
         FALSE;
}

// Under wine neither of the above exists (wine 8 answers "not supported"), but a symbolic
// link made by a Linux program shows as a directory reparse point: make one with ln.
bool run_unix(const wchar_t* program, std::wstring command, const std::wstring& path, bool until_present);

bool make_unix_symlink(const std::wstring& link, const std::wstring& target) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;
  char* unix_link = unix_name(link.c_str());
  char* unix_target = unix_name(target.c_str());
  if (unix_link == nullptr || unix_target == nullptr) return false;
  std::wstring command = L"ln -s \"";
  for (const char* c = unix_target; *c != '\0'; ++c) command.push_back(static_cast<wchar_t>(*c));
  command += L"\" \"";
  for (const char* c = unix_link; *c != '\0'; ++c) command.push_back(static_cast<wchar_t>(*c));
  command += L"\"";
  HeapFree(GetProcessHeap(), 0, unix_link);
  HeapFree(GetProcessHeap(), 0, unix_target);
  return run_unix(L"Z:\\bin\\ln", std::move(command), link, true);
}

// Wine cannot remove such a link through any Windows call either: the test asks rm.
bool remove_unix_symlink(const std::wstring& link) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;
  char* unix_link = unix_name(link.c_str());
  if (unix_link == nullptr) return false;
  std::wstring command = L"rm -f \"";
  for (const char* c = unix_link; *c != '\0'; ++c) command.push_back(static_cast<wchar_t>(*c));
  command += L"\"";
  HeapFree(GetProcessHeap(), 0, unix_link);
  return run_unix(L"Z:\\bin\\rm", std::move(command), link, false);
}

// Wine gives no usable handle for a Linux process, so its end cannot be waited for: wait for
// its effect instead, told by the directory's change notifications, for 30 s at most.
bool run_unix(const wchar_t* program, std::wstring command, const std::wstring& path, bool until_present) {
  const std::wstring parent = path.substr(0, path.find_last_of(L'\\'));
  const HANDLE change = FindFirstChangeNotificationW(
      parent.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  bool done = false;
  if (CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;) {
      done = (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == until_present;
      const ULONGLONG now = GetTickCount64();
      if (done || now >= deadline) break;
      if (WaitForSingleObject(change, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) break;
      FindNextChangeNotification(change);
    }
  }
  FindCloseChangeNotification(change);
  return done;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: link_maker junction|symlink|unix-symlink LINK TARGET, or unix-remove LINK -\n",
               stderr);
    return 2;
  }
  const std::wstring kind = argv[1];
  if (kind == L"unix-remove") return remove_unix_symlink(argv[2]) ? 0 : 1;
  const bool made = kind == L"junction"  ? make_junction(argv[2], argv[3])
                    : kind == L"symlink" ? make_symlink(argv[2], argv[3])
                                         : make_unix_symlink(argv[2], argv[3]);
  const DWORD attributes = GetFileAttributesW(argv[2]);
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::fprintf(stderr, "link_maker: no %ls made (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  return 0;
}
