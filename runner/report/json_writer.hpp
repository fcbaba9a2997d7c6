// The json report: one JSON object per line, for tools that follow a run as it happens. It shares
// no line with the text forms, so it writes every event itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/report/output_sink.hpp"
#include "runner/report/report_writer.hpp"

namespace hc::runner {

class JsonWriter final : public ReportWriter {
 public:
  JsonWriter(const WriterSettings& settings, OutputSink& sink);

  void discovery_start() override;
  void case_discovered(const case_api::CaseSpec& case_spec, std::string_view type) override;
  void discovery_finish(const ListTally& tally) override;

  void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) override;
  void case_start(const case_api::CaseSpec& case_spec) override;
  void case_timeout(const case_api::CaseSpec& case_spec) override;
  void case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> run_time, std::string_view output) override;
  bool run_finish(const RunTally& tally) override;
  // In a series, every case event carries "repetition"; the end adds a "failure_count" line per
  // failing case before the suite's counts of the whole series.
  void repetition_start(std::size_t number) override;
  bool series_finish(const SeriesTally& series) override;

 private:
  bool show_output_;
  OutputSink& sink_;
  std::optional<std::size_t> repetition_;  // in a series only
};

}  // namespace hc::runner
