// Makes a junction or a directory symbolic link on Windows, as a tool might leave one in its
// home: link_maker junction|symlink LINK TARGET. Exits 0 when the link exists afterwards.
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
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: link_maker junction|symlink LINK TARGET\n", stderr);
    return 2;
  }
  const std::wstring kind = argv[1];
  const bool made = kind == L"junction" ? make_junction(argv[2], argv[3]) : make_symlink(argv[2], argv[3]);
  const DWORD attributes = GetFileAttributesW(argv[2]);
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::fprintf(stderr, "link_maker: no %ls made (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  return 0;
}
