// Standard input and the standard handles on Windows, read through the handle itself: the C
// runtime takes a zero-byte read as the end of a pipe.
#include <windows.h>

#include "platform/standard_input.hpp"

namespace hc::platform {

Result<std::string> read_standard_input() {
  std::string bytes;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return bytes;
  const bool is_pipe = GetFileType(input) == FILE_TYPE_PIPE;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return error_from_code(static_cast<int>(code));
    }
    // A host may write zero bytes into the pipe; only its closing the pipe ends the input.
    if (got == 0 && !is_pipe) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

bool standard_stream_is_open(Stream stream) {
  const HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace hc::platform
