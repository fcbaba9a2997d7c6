// Runner scale: registries of 100, 1,000 and 10,000 trivial cases of our own, run through the
// run loop one at a time with capture on and a writer that drops every event, beside a bare
// loop that starts and joins one thread per case. The per-case counter is seconds per case; it
// should not grow with the registry.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "case_api/print.hpp"
#include "runner/run_loop.hpp"

namespace {

using namespace hc::case_api;
using namespace hc::runner;

hc::case_api::CaseResult trivial_case() {
  print_out("captured\n");
  return {};
}

class NullWriter final : public ReportWriter {
 public:
  void discovery_start() override {}
  void case_discovered(const CaseSpec&, std::string_view) override {}
  void discovery_finish(const ListTally&) override {}
  void run_start(std::size_t, std::optional<std::uint64_t>) override {}
  void case_start(const CaseSpec&) override {}
  void case_timeout(const CaseSpec&) override {}
  void case_result(const CaseSpec&, const CaseOutcome&, std::optional<std::chrono::nanoseconds>,
                   std::string_view) override {}
  bool run_finish(const RunTally&) override { return true; }
};

struct Registry {
  std::vector<std::string> names;
  std::vector<CaseSpec> case_specs;
  std::vector<SelectedCase> selected;

  explicit Registry(std::size_t size) {
    names.reserve(size);
    case_specs.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Zero-padded, so that name order is registry order as in a real registry.
      std::string number = std::to_string(i);
      names.push_back("case_" + std::string(8 - number.size(), '0') + number);
      CaseSpec case_spec;
      case_spec.name = names.back();
      case_spec.source_path = "bench/run_loop_bench.cpp";
      case_spec.run = trivial_case;
      case_specs.push_back(case_spec);
    }
    for (const CaseSpec& case_spec : case_specs) selected.push_back(SelectedCase{&case_spec, false});
  }
};

void per_case_counter(benchmark::State& state, std::size_t cases) {
  state.counters["per_case"] =
      benchmark::Counter(static_cast<double>(cases),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunLoop(benchmark::State& state) {
  const auto cases = static_cast<std::size_t>(state.range(0));
  const Registry registry(cases);
  RunLoopSettings settings;
  settings.threads = 1;
  settings.worker.capture = true;
  NullWriter writer;
  for (auto _ : state) {
    RunTally tally;
    const RunLoopEnd end = run_loop(registry.selected, settings, writer, tally);
    if (end.kind != RunLoopEnd::Kind::finished || tally.passed != cases) {
      state.SkipWithError("the run loop did not pass every case");
      return;
    }
    benchmark::DoNotOptimize(tally);
  }
  per_case_counter(state, cases);
}

void BM_BareThreadPerCase(benchmark::State& state) {
  const auto cases = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < cases; ++i) {
      std::thread worker([] { benchmark::ClobberMemory(); });
      worker.join();
    }
  }
  per_case_counter(state, cases);
}

BENCHMARK(BM_RunLoop)->RangeMultiplier(10)->Range(100, 10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareThreadPerCase)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
