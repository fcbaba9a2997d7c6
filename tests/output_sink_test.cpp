// Report sinks whose writes fail: a closed pipe or a full disk becomes the sink's error, never a
// crash. Native only: the probe's standard output is broken by the shell.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.hpp"
#include "runner/log_file.hpp"

namespace hc::runner {
namespace {

struct ProbeRun {
  std::string err;
  std::int32_t exit_code = -1;
};

// Runs the probe under /bin/sh with its standard output redirected by `plumbing`, where "$0" is
// the probe's path.
ProbeRun run_probe(const std::string& plumbing) {
  platform::ChildSpec case_spec;
  case_spec.program = "/bin/sh";
  case_spec.arguments = {"-c", plumbing, SINK_PROBE_PATH};
  platform::Result<platform::Child> child = platform::Child::start(case_spec);
  EXPECT_TRUE(child.ok()) << child.error().describe();
  if (!child.ok()) return {};
  platform::Result<platform::ChildOutput> output = child.value().drain();
  EXPECT_TRUE(output.ok());
  platform::Result<std::int32_t> code = child.value().wait();
  EXPECT_TRUE(code.ok());
  return ProbeRun{output.ok() ? output.value().err : "", code.ok() ? code.value() : -1};
}

TEST(StdoutSink, AClosedPipeIsAnErrorNotASignal) {
  // `true` exits without reading: once the pipe is full the probe's write fails with EPIPE. The
  // probe's own status is echoed, since a pipeline's status is its last command's.
  const ProbeRun piped = run_probe("{ \"$0\"; echo \"probe status $?\" >&2; } | true");
  EXPECT_EQ(piped.err, "sink error: Broken pipe (os error 32, kind BrokenPipe)\nprobe status 0\n");
}

TEST(StdoutSink, AFullDiskIsAnError) {
  const ProbeRun run = run_probe("\"$0\" > /dev/full; echo \"probe status $?\" >&2");
  EXPECT_EQ(
      run.err,
      "sink error: No space left on device (os error 28, kind StorageFull)\nprobe status 0\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(FileSink, AFullDiskIsAnError) {
  FileSink sink("/dev/full");
  ASSERT_FALSE(sink.error()) << *sink.error();
  sink.write("ok hook_check_drains_pending_message\n");
  ASSERT_TRUE(sink.error());
  EXPECT_EQ(*sink.error(), "No space left on device (os error 28, kind StorageFull)");
  sink.write("more\n");
  EXPECT_EQ(*sink.error(), "No space left on device (os error 28, kind StorageFull)");
}

}  // namespace
}  // namespace hc::runner
