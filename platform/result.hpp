// The value-or-error type that platform operations return, and the description of a system
// error that step failures show: its code, kind and text.
// Implemented in result_posix.cpp and result_windows.cpp (with result.cpp, shared);
// platform/CMakeLists.txt builds the _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace hc::platform {

struct SysError {
  int code = 0;      // errno on POSIX, GetLastError() on Windows
  std::string kind;  // a platform-neutral name such as "NotFound" or "BrokenPipe"
  std::string text;  // the system's own message

  // "{text} (os error {code}, kind {kind})"
  std::string describe() const;
};

// The error of the calling thread's last failed system call (errno, or GetLastError()).
SysError last_error();
// The error for one code of the platform's own kind (errno, or a Windows error code).
SysError error_from_code(int code);
// An error reported through the standard library.
SysError error_from(const std::error_code& ec);
// An error of our own making, with no system code behind it.
SysError error_with_text(std::string kind, std::string text);

// The kind of the error a step gives when it was not taken because the run is ending: no
// system call failed, and the caller says nothing of it (the ending speaks for the run). A kind
// of its own, so that an EINTR ("Interrupted") is never taken for it.
inline constexpr std::string_view kRunEndingKind = "RunEnding";
SysError run_ending_error(std::string text);
bool is_run_ending(const SysError& error);

// A value or the error that stopped it. E is SysError for platform operations; the runner gives
// its own failure type (runner/common/shared_words.hpp), so one template serves both.
template <class T, class E = SysError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_;
  bool failed_ = false;
};

}  // namespace hc::platform
