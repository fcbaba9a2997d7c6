// Output collection: a tool writes the argument's MiB to each stream in alternating chunks and
// the driver collects both, decoded, as a case would get them. compare.sh runs this once under
// /usr/bin/time for the peak memory, and sets its rate beside a shell pipe into /dev/null.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "case_api/case_failure.hpp"
#include "driver/run_tool.hpp"
#include "platform/process.hpp"

#ifndef HELPER_TOOL
#error "HELPER_TOOL: the path of tests/helper_tool"
#endif

namespace {

void BM_CollectOutput(benchmark::State& state) {
  hc::platform::prepare_process();
  const auto mebibytes = static_cast<std::size_t>(state.range(0));
  hc::driver::ToolRun run;
  run.program = HELPER_TOOL;
  run.arguments = {"flood", std::to_string(mebibytes)};
  run.spawn_message = "failed to spawn the helper";
  run.wait_message = "failed to wait on the helper";
  for (auto _ : state) {
    try {
      const hc::driver::ToolOutput output = hc::driver::run_tool(run);
      if (output.exit_code != 0 || output.stdout_text.size() != mebibytes << 20 ||
          output.stderr_text.size() != mebibytes << 20) {
        state.SkipWithError("the helper's output did not arrive whole");
        return;
      }
    } catch (const hc::runner::CaseFailure& failure) {
      state.SkipWithError(failure.report().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(2 * (mebibytes << 20)));
}
// 512 MiB a stream: 1 GiB in all.
BENCHMARK(BM_CollectOutput)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
