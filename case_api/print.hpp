// The program's print facility. While a worker captures, what its thread prints lands in its
// capture buffer; otherwise it goes to the real stream. Only plain pointers live in
// thread-local storage: mingw's emulated thread-locals (emutls) may free an object's storage
// before its destructor runs at thread exit, on Windows and under wine alike.
#pragma once

#include <string>
#include <string_view>

namespace hc::case_api {

// Writes to standard output, or to the calling thread's capture buffer when one is set.
void print_out(std::string_view text);
// Writes to standard error, or to the calling thread's capture buffer when one is set.
void print_err(std::string_view text);
// print_err for the runner's own lines about a case (its failure block): on standard error they
// start on a line of their own (platform::write_error_lines); captured, they go in as they are.
void print_err_lines(std::string_view text);

// Directs the calling thread's printing into `buffer` for its lifetime.
class CaptureGuard {
 public:
  explicit CaptureGuard(std::string* buffer);
  ~CaptureGuard();
  CaptureGuard(const CaptureGuard&) = delete;
  CaptureGuard& operator=(const CaptureGuard&) = delete;

 private:
  std::string* previous_;
};

// The calling thread's capture buffer, or nullptr.
std::string* current_capture();

}  // namespace hc::case_api
