// Writes to standard output through the report's sink until a write fails, then reports the
// sink's error on standard error. Run by output_sink_test with a broken standard output. With
// a number of MiB as its argument it writes that much and stops, reporting an error if any.
#include <string>

#include "platform/console.hpp"
#include "platform/process.hpp"
#include "runner/report/output_sink.hpp"

int main(int argc, char** argv) {
  if (!hc::platform::prepare_process()) return 1;
  hc::runner::StdoutSink sink;
  if (argc > 1) {
    const std::string mebibyte(1 << 20, 'r');
    for (int i = std::stoi(argv[1]); i > 0; --i) sink.write(mebibyte);
    if (sink.error())
      (void)hc::platform::write_all(hc::platform::Stream::err, "sink error: " + *sink.error() + "\n");
    return sink.error() ? 1 : 0;
  }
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
