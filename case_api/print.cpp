// The print facility with per-thread capture.
#include "case_api/print.hpp"

#include "platform/console.hpp"

namespace hc::case_api {
namespace {

// A plain pointer: with mingw's emulated thread-locals, one with a destructor can crash at
// thread exit (its storage is freed first).
thread_local std::string* capture_buffer = nullptr;

// Appends `text` to the calling thread's capture buffer when one is set; whether it did.
bool captured(std::string_view text) {
  if (capture_buffer == nullptr) return false;
  capture_buffer->append(text);
  return true;
}

}  // namespace

// Nowhere to report a failed write of a case's own printing; the report's writes are checked.
void print_out(std::string_view text) {
  if (!captured(text)) (void)platform::write_all(platform::Stream::out, text);
}
void print_err(std::string_view text) {
  if (!captured(text)) (void)platform::write_all(platform::Stream::err, text);
}
void print_err_lines(std::string_view text) {
  if (!captured(text)) (void)platform::write_error_lines(text);
}

CaptureGuard::CaptureGuard(std::string* buffer) : previous_(capture_buffer) { capture_buffer = buffer; }
CaptureGuard::~CaptureGuard() { capture_buffer = previous_; }

std::string* current_capture() { return capture_buffer; }

}  // namespace hc::case_api
