// Standard output as a report sink.
#include "runner/report/output_sink.hpp"

#include "platform/console.hpp"

namespace hc::runner {

void StdoutSink::write(std::string_view bytes) {
  if (error_ || bytes.empty()) return;
  const platform::Result<void> written = platform::write_all(platform::Stream::out, bytes);
  if (!written) error_ = written.error().describe();
}

}  // namespace hc::runner
