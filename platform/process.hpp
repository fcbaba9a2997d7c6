// Child processes: start a program by path with arguments and an environment of the parent's
// plus overrides, its three standard streams as pipes to us; write and close its input; drain
// both outputs together to their end; wait for its exit code.
// Implemented in process_posix.cpp and process_windows.cpp; platform/CMakeLists.txt builds the
// _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace hc::platform {

struct ChildSpec {
  std::filesystem::path program;                  // started as given, never searched for
  std::vector<std::string> arguments;             // after the program's own name; UTF-8
  // Set for the child only; an inherited variable of the same name (ignoring case on Windows)
  // is replaced. Everything else is inherited, as is the working directory.
  std::vector<std::pair<std::string, std::string>> environment_overrides;
};

struct ChildOutput {
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
};

class Child {
 public:
  // Starts the program. The error is the system's reason it could not be started, or kind
  // "InvalidInput" for text the system cannot pass on (a NUL byte, a variable name that is
  // empty or holds '=').
  static Result<Child> start(const ChildSpec& child_spec);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes every handle still open. Never waits for nor ends the child (on POSIX one that has
  // already ended is reaped, so that it leaves no zombie).
  ~Child();

  // Writes all of `bytes` to the child's standard input. A child that has already closed its
  // input gives an error (kind "BrokenPipe"), never a signal.
  Result<void> write_input(std::string_view bytes);
  // Closes our end of the child's standard input, so that it sees end of file.
  void close_input();
  // Reads standard output and standard error at the same time until both reach end of file.
  // Closes the input first if it is still open.
  Result<ChildOutput> drain();
  // Waits for the child to end. POSIX: 128 + the signal for a child ended by a signal;
  // Windows: the unsigned exit code read as signed. A second call returns the same code.
  Result<std::int32_t> wait();

  struct Impl;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes the process safe for starting children from several threads: on POSIX, ignores
// SIGPIPE (so a write to a finished child fails instead of killing us), opens /dev/null onto
// closed standard descriptors and takes a copy of the environment. Call once at start-up,
// before any thread starts; starting a child calls it too, harmlessly, if it was forgotten.
void prepare_process();

}  // namespace hc::platform
