// The junit report: one XML document, written whole when the run finishes (a series: suite by
// suite, as its repetitions finish).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/output_sink.hpp"
#include "runner/report/report_writer.hpp"
#include "runner/report/shared_lines.hpp"

namespace hc::runner {

// The listing is the shared one (the pretty form's); a run is the document alone.
class JunitWriter final : public SharedLinesWriter {
 public:
  JunitWriter(const WriterSettings& settings, OutputSink& sink);

  void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) override;
  void case_timeout(const case_api::CaseSpec& case_spec) override;
  void case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> run_time, std::string_view output) override;
  bool run_finish(const RunTally& tally) override;
  void repetition_start(std::size_t number) override;
  void repetition_finish(std::size_t number, const RunTally& tally) override;
  bool series_finish(const SeriesTally& series) override;

 private:
  std::string suite(const std::string& name, std::size_t id, const RunTally& tally) const;

  struct Finished {
    const case_api::CaseSpec* case_spec;
    CaseOutcome outcome;
    std::chrono::nanoseconds run_time;
    std::string output;
  };

  bool show_output_;
  std::vector<Finished> finished_;
};

}  // namespace hc::runner
