// The print facility with per-thread capture.
#include "case_api/print.hpp"

#include "platform/console.hpp"

namespace hc::case_api {
namespace {

// A plain pointer: with mingw's emulated thread-locals, one with a destructor can crash at
// thread exit (its storage is freed first).
thread_local std::string* capture_buffer = nullptr;

void print_to(platform::Stream stream, std::string_view text) {
  if (capture_buffer != nullptr) {
    capture_buffer->append(text);
    return;
  }
  // Nowhere to report a failed write of a case's own printing; the report's writes are checked.
  (void)platform::write_all(stream, text);
}

}  // namespace

void print_out(std::string_view text) { print_to(platform::Stream::out, text); }
void print_err(std::string_view text) { print_to(platform::Stream::err, text); }

void print_err_lines(std::string_view text) {
  if (capture_buffer != nullptr) {
    capture_buffer->append(text);
    return;
  }
  (void)platform::write_error_lines(text);
}

CaptureGuard::CaptureGuard(std::string* buffer) : previous_(capture_buffer) { capture_buffer = buffer; }
CaptureGuard::~CaptureGuard() { capture_buffer = previous_; }

std::string* current_capture() { return capture_buffer; }

}  // namespace hc::case_api
