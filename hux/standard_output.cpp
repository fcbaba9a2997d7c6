// Standard output, refused when the host closed it.
#include "hux/standard_output.hpp"

#include "platform/console.hpp"

namespace hc::hux {
namespace {

// Set once by main before anything runs, read by the one thread hux has.
bool open_at_start = true;

}  // namespace

void note_standard_output(bool open) { open_at_start = open; }

platform::Result<void> write_standard_output(std::string_view bytes) {
  if (!open_at_start) {
    return platform::error_with_text("BrokenPipe", "standard output was closed when hux started");
  }
  return platform::write_all(platform::Stream::out, bytes);
}

}  // namespace hc::hux
