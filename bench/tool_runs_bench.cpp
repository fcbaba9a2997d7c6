// The nine tool runs of a full run, made directly: no runner, no case threads, no checks; only
// start, input, both outputs, exit code. Each iteration lays out the seven case homes first,
// off the clock, so that every run finds the state its case gives it. This is the floor that
// `hook_chain --test-threads 1` is compared with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case_api/case_failure.hpp"
#include "case_api/tool_exe.hpp"
#include "driver/run_tool.hpp"
#include "fixture/case_home.hpp"
#include "fixture/files.hpp"
#include "fixture/inbox_message.hpp"
#include "fixture/perch.hpp"
#include "fixture/spool.hpp"
#include "platform/process.hpp"

namespace {

using hc::driver::ToolRun;
using hc::fixture::CaseHome;

std::filesystem::path tool() { return hc::tool_path(); }

struct Homes {
  std::vector<CaseHome> homes;
  std::vector<ToolRun> runs;  // in the order a serial run makes them
};

const std::filesystem::path& add_home(Homes& homes) {
  homes.homes.push_back(hc::fixture::setup_home());
  return homes.homes.back().path();
}

// The seven cases' homes in registry order, seeded as each case seeds its own.
Homes lay_out_homes() {
  Homes h;
  {
    const auto& home = add_home(h);
    hc::fixture::setup_perch(home, "chain-agent", "test-session-chain-007");
    h.runs.push_back(
        hc::driver::deliver_run(tool(), home, "chain-agent", "test-sender", "Chain test message\n"));
    h.runs.push_back(hc::driver::hook_check_run(tool(), home, "test-session-chain-007"));
    h.runs.push_back(hc::driver::hook_idle_run(tool(), home, "test-session-chain-007"));
  }
  {
    const auto& home = add_home(h);
    const auto perch = hc::fixture::setup_perch(home, "idle-agent", "test-session-idle-003");
    hc::fixture::write_empty_file(perch / ".idle-ready");
    h.runs.push_back(hc::driver::hook_check_run(tool(), home, "test-session-idle-003"));
  }
  {
    const auto& home = add_home(h);
    const auto perch = hc::fixture::setup_perch(home, "msg-agent", "test-session-msg-002");
    {
      const auto spool = hc::fixture::open_spool(perch);
      hc::fixture::create_spool_table(spool);
      hc::fixture::add_spool_message(spool, "friend", "Hello from integration test", 0, 0);
    }
    hc::fixture::write_empty_file(perch / ".has-messages");
    h.runs.push_back(hc::driver::hook_check_run(tool(), home, "test-session-msg-002"));
  }
  {
    const auto& home = add_home(h);
    hc::fixture::setup_perch(home, "empty-agent", "test-session-empty-001");
    h.runs.push_back(hc::driver::hook_check_run(tool(), home, "test-session-empty-001"));
  }
  {
    const auto& home = add_home(h);
    const auto perch = hc::fixture::setup_perch(home, "idle-drain-agent", "test-session-idle-drain-005");
    hc::fixture::write_inbox_message(perch);
    h.runs.push_back(hc::driver::hook_idle_run(tool(), home, "test-session-idle-drain-005"));
  }
  {
    const auto& home = add_home(h);
    hc::fixture::setup_perch(home, "idle-set-agent", "test-session-idle-004");
    h.runs.push_back(hc::driver::hook_idle_run(tool(), home, "test-session-idle-004"));
  }
  {
    const auto& home = add_home(h);
    hc::fixture::setup_perch(home, "cache-agent", "test-session-cache-006");
    h.runs.push_back(hc::driver::hook_check_run(tool(), home, "test-session-cache-006"));
  }
  return h;
}

// The seven homes, or none when laying them out failed: the benchmark then stops with the
// reason.
std::optional<Homes> lay_out_or_skip(benchmark::State& state) {
  try {
    return lay_out_homes();
  } catch (const hc::case_api::CaseFailure& failure) {
    state.SkipWithError(("laying out the homes: " + failure.report()).c_str());
    return std::nullopt;
  }
}

// One run as any program would make it; the error text, or empty on exit code 0.
std::string run_directly(const ToolRun& run) {
  auto child = hc::platform::Child::start({run.program, run.arguments, run.environment_overrides});
  if (!child) return "start: " + child.error().describe();
  if (auto written = child.value().write_input(run.input); !written) {
    return "input: " + written.error().describe();
  }
  child.value().close_input();
  auto output = child.value().drain();
  if (!output) return "output: " + output.error().describe();
  benchmark::DoNotOptimize(output.value());
  auto code = child.value().wait();
  if (!code) return "wait: " + code.error().describe();
  if (code.value() != 0) return "exit code " + std::to_string(code.value()) + ": " + output.value().err;
  return {};
}

// The chain case's three runs, the first three of the nine: one case's runs follow one another,
// so no number of threads makes a full run shorter than they are.
constexpr std::size_t kChainRuns = 3;

void BM_NineToolRunsDirectly(benchmark::State& state) {
  if (!hc::platform::prepare_process()) state.SkipWithError("the standard descriptors could not be prepared");
  double chain_seconds = 0;
  for (auto _ : state) {
    std::optional<Homes> homes = lay_out_or_skip(state);
    if (!homes) return;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point chain_end = started;
    for (std::size_t i = 0; i < homes->runs.size(); ++i) {
      error = run_directly(homes->runs[i]);
      if (!error.empty()) break;
      if (i + 1 == kChainRuns) chain_end = std::chrono::steady_clock::now();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    chain_seconds += std::chrono::duration<double>(chain_end - started).count();
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(elapsed.count());
  }
  state.counters["chain_ms"] = benchmark::Counter(chain_seconds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NineToolRunsDirectly)->UseManualTime()->Unit(benchmark::kMillisecond);

// The part of the harness's overhead that is the fixtures' own: laying out the seven homes and
// removing them again.
void BM_LayOutAndRemoveSevenHomes(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<Homes> homes = lay_out_or_skip(state);
    if (!homes) return;
    benchmark::DoNotOptimize(homes);
  }
}
BENCHMARK(BM_LayOutAndRemoveSevenHomes)->Unit(benchmark::kMillisecond);

// The removal alone, after the homes are laid out off the clock: what taking removal off the
// path of the next case could save at most.
void BM_RemoveSevenHomes(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<Homes> homes = lay_out_or_skip(state);
    if (!homes) return;
    const auto started = std::chrono::steady_clock::now();
    homes->homes.clear();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}
BENCHMARK(BM_RemoveSevenHomes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
