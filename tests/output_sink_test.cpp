// Report sinks whose writes fail: a closed pipe or a full disk becomes the sink's error, never a
// crash. Native only: the probe's standard output is broken by the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/process.hpp"
#include "runner/report/log_file.hpp"
#include "tests/test_programs.hpp"

extern "C" char** environ;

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
  return ProbeRun{output.ok() ? output.value().err.str() : "", code.ok() ? code.value() : -1};
}

// A standard output someone made non-blocking fills up at once; the report waits for room
// instead of stopping at EAGAIN. The reader takes small bites, so the writer keeps meeting a
// full pipe.
TEST(StdoutSink, ANonBlockingPipeReadSlowlyGetsTheWholeReport) {
  constexpr int mebibytes = 8;
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string program = SINK_PROBE_PATH;
  std::string count = std::to_string(mebibytes);
  std::array<char*, 3> argv{program.data(), count.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ASSERT_EQ(rc, 0);
  std::size_t received = 0;
  bool only_report_bytes = true;
  std::array<char, 4096> bite{};
  for (ssize_t n; (n = ::read(fds[0], bite.data(), bite.size())) != 0;) {
    if (n < 0) {
      ASSERT_EQ(errno, EINTR);
      continue;
    }
    for (ssize_t i = 0; i < n; ++i)
      only_report_bytes = only_report_bytes && bite[static_cast<std::size_t>(i)] == 'r';
    received += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(received, std::size_t{mebibytes} << 20);
  EXPECT_TRUE(only_report_bytes);
}

TEST(StdoutSink, AClosedPipeIsAnErrorNotASignal) {
  // `true` exits without reading: once the pipe is full the probe's write fails with EPIPE. The
  // probe's own status is echoed, since a pipeline's status is its last command's.
  const ProbeRun piped = run_probe("{ \"$0\"; echo \"probe status $?\" >&2; } | true");
  EXPECT_EQ(piped.err, "sink error: Broken pipe (os error 32, kind BrokenPipe)\nprobe status 0\n");
}

TEST(StdoutSink, AFullDiskIsAnError) {
  const ProbeRun run = run_probe("\"$0\" > /dev/full; echo \"probe status $?\" >&2");
  EXPECT_EQ(run.err, "sink error: No space left on device (os error 28, kind StorageFull)\nprobe status 0\n");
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
