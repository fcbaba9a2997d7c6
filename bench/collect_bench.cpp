// Output collection: a tool writes the argument's MiB to each stream in alternating chunks and
// the driver collects both, decoded, as a case would get them. Beside it, the floor of keeping
// that much: the same flood drained by a bare poll loop into two buffers of the final size,
// taken fresh before the run, so that each page is touched once, by the read that fills it.
// compare.sh runs BM_CollectOutput once under /usr/bin/time for the peak memory. BM_CollectSmall
// is the common case: a tool that prints a couple of hundred bytes.
//
// The floor talks to the system directly (posix_spawn, pipes, poll): it must not share a line
// with the code it is the floor of. The benchmarks are built on Linux only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/process.hpp"

#ifndef HELPER_TOOL
#error "HELPER_TOOL: the path of tests/helper_tool"
#endif

extern "C" char** environ;

namespace {

hc::driver::ToolRun helper_run(std::vector<std::string> arguments) {
  hc::driver::ToolRun run;
  run.program = HELPER_TOOL;
  run.arguments = std::move(arguments);
  run.spawn_message = "failed to spawn the helper";
  run.wait_message = "failed to wait on the helper";
  return run;
}

void BM_CollectOutput(benchmark::State& state) {
  if (!hc::platform::prepare_process()) state.SkipWithError("the standard descriptors could not be prepared");
  const auto mebibytes = static_cast<std::size_t>(state.range(0));
  const hc::driver::ToolRun run = helper_run({"flood", std::to_string(mebibytes)});
  for (auto _ : state) {
    try {
      const hc::driver::ToolOutput output = hc::driver::run_tool(run);
      if (output.exit_code != 0 || output.stdout_text.size() != mebibytes << 20 ||
          output.stderr_text.size() != mebibytes << 20) {
        state.SkipWithError("the helper's output did not arrive whole");
        return;
      }
    } catch (const hc::case_api::CaseFailure& failure) {
      state.SkipWithError(failure.report().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(2 * (mebibytes << 20)));
}
// 512 MiB a stream: 1 GiB in all.
BENCHMARK(BM_CollectOutput)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

// One stream of the floor: its pipe and the buffer it fills.
struct FloorStream {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t filled = 0;
};

// Starts the helper's flood with both outputs on pipes and drains them into buffers of
// `bytes` each; false when anything fails or the bytes do not fit.
bool drain_flood_into_fresh_buffers(std::size_t mebibytes, std::size_t bytes) {
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return false;
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::string program = HELPER_TOOL;
  std::string word = "flood";
  std::string count = std::to_string(mebibytes);
  std::array<char*, 4> argv{program.data(), word.data(), count.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // Taken here, untouched: the reads below are the first to write each page.
  std::array<FloorStream, 2> streams{
      FloorStream{out_pipe[0], std::unique_ptr<char[]>(new char[bytes + 1]), 0},
      FloorStream{err_pipe[0], std::unique_ptr<char[]>(new char[bytes + 1]), 0}};
  bool whole = spawned == 0;
  while (whole && (streams[0].fd >= 0 || streams[1].fd >= 0)) {
    std::array<pollfd, 2> polled{};
    std::array<FloorStream*, 2> polled_streams{};
    nfds_t count_open = 0;
    for (FloorStream& stream : streams) {
      if (stream.fd < 0) continue;
      polled[count_open] = pollfd{stream.fd, POLLIN, 0};
      polled_streams[count_open++] = &stream;
    }
    if (::poll(polled.data(), count_open, -1) < 0) {
      if (errno == EINTR) continue;
      whole = false;
      break;
    }
    for (nfds_t i = 0; i < count_open; ++i) {
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      FloorStream& stream = *polled_streams[i];
      // Room for one byte more than expected, so that extra output shows as a failure.
      const ssize_t n = ::read(stream.fd, stream.buffer.get() + stream.filled, bytes + 1 - stream.filled);
      if (n > 0) {
        stream.filled += static_cast<std::size_t>(n);
        if (stream.filled > bytes) whole = false;
      } else if (n == 0 || errno != EINTR) {
        ::close(stream.fd);
        stream.fd = -1;
        if (n < 0) whole = false;
      }
    }
  }
  for (FloorStream& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    whole = whole && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return whole && streams[0].filled == bytes && streams[1].filled == bytes;
}

void BM_CollectFloor(benchmark::State& state) {
  const auto mebibytes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (!drain_flood_into_fresh_buffers(mebibytes, mebibytes << 20)) {
      state.SkipWithError("the floor's drain did not get the helper's output whole");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(2 * (mebibytes << 20)));
}
BENCHMARK(BM_CollectFloor)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

// 200 bytes on standard output, nothing on standard error: what a hook prints.
void BM_CollectSmall(benchmark::State& state) {
  if (!hc::platform::prepare_process()) state.SkipWithError("the standard descriptors could not be prepared");
  std::string hex;
  for (int i = 0; i < 200; ++i) hex += "78";
  const hc::driver::ToolRun run = helper_run({"out", hex});
  for (auto _ : state) {
    try {
      const hc::driver::ToolOutput output = hc::driver::run_tool(run);
      if (output.exit_code != 0 || output.stdout_text.size() != 200 || !output.stderr_text.empty()) {
        state.SkipWithError("the helper's output did not arrive whole");
        return;
      }
    } catch (const hc::case_api::CaseFailure& failure) {
      state.SkipWithError(failure.report().c_str());
      return;
    }
  }
}
BENCHMARK(BM_CollectSmall)->Unit(benchmark::kMicrosecond);

}  // namespace
