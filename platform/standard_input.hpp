// Standard input read whole as raw bytes, and whether a standard stream was handed to us at
// all. For programs that are fed by a host (the stand-in tool).
#pragma once

#include <string>

#include "platform/console.hpp"
#include "platform/result.hpp"

namespace hc::platform {

// Every byte up to the end of standard input, unchanged. On Windows a read of zero bytes from
// a pipe is a writer's empty write, not the end; the end is the writer closing the pipe. A
// process without standard input reads nothing.
Result<std::string> read_standard_input();

// Whether the process was started with `stream` open. Ask before prepare_process, which puts
// the null device on a closed standard descriptor.
bool standard_stream_is_open(Stream stream);

}  // namespace hc::platform
