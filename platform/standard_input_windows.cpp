// Standard input and the standard handles on Windows, read through the handle itself: the C
// runtime takes a zero-byte read as the end of a pipe.
#include <windows.h>

#include "platform/handle_windows.hpp"
#include "platform/standard_input.hpp"

namespace hc::platform {

Result<std::string> read_standard_input() {
  std::string bytes;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return bytes;
  // A host may write zero bytes into the pipe; only its closing the pipe ends the input.
  const DataEnd end = GetFileType(input) == FILE_TYPE_PIPE ? DataEnd::pipe : DataEnd::file;
  if (auto read = read_to_end_handle(input, bytes, end); !read) return read.error();
  return bytes;
}

bool standard_stream_is_open(Stream stream) {
  const HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace hc::platform
