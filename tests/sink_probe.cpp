// Writes to standard output through the report's sink until a write fails, then reports the
// sink's error on standard error. Run by output_sink_test with a broken standard output.
#include <string>

#include "platform/console.hpp"
#include "platform/process.hpp"
#include "runner/output_sink.hpp"

int main() {
  hc::platform::prepare_process();
  hc::runner::StdoutSink sink;
  const std::string chunk(1 << 16, 'x');
  // Ends: the standard output given to this probe never takes everything.
  while (!sink.error()) sink.write(chunk);
  const std::string first = *sink.error();
  sink.write("after the failure");
  const bool sticky = sink.error() && *sink.error() == first;
  (void)hc::platform::write_all(hc::platform::Stream::err,
                                "sink error: " + first + (sticky ? "\n" : " (not kept)\n"));
  return 0;
}
