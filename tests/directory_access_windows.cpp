/*
 * Opens the directory, reads its access list through the handle and turns that into SDDL text; the
 * first call that fails ends the attempt with its error code.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include "platform/utf8_path.hpp"
#include "tests/directory_access.hpp"

namespace hc::test {

std::string directory_access(const std::filesystem::path& dir) {
  // Windows opens a directory this way only with FILE_FLAG_BACKUP_SEMANTICS, and READ_CONTROL is
  // the right needed to read the list.
  const HANDLE handle =
      CreateFileW(dir.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &descriptor);
  CloseHandle(handle);
  if (got != ERROR_SUCCESS) return "error " + std::to_string(got);
  wchar_t* text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  // Taken before LocalFree, which may itself change the thread's last error.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!converted) return "error " + std::to_string(error);
  std::string sddl = platform::utf8_of(std::filesystem::path(text));
  LocalFree(text);
  return sddl;
}

}  // namespace hc::test
