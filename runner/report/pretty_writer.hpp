// The pretty report: one line per case. Its header, listing and closing summary are the shared
// lines of shared_lines.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/report/output_sink.hpp"
#include "runner/report/report_writer.hpp"
#include "runner/report/shared_lines.hpp"

namespace hc::runner {

class PrettyWriter final : public SharedLinesWriter {
 public:
  PrettyWriter(const WriterSettings& settings, OutputSink& sink);

  void case_start(const case_api::CaseSpec& case_spec) override;
  void case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> run_time, std::string_view output) override;
  bool run_finish(const RunTally& tally) override;
  void repetition_finish(std::size_t number, const RunTally& tally) override;
  bool series_finish(const SeriesTally& series) override;

 private:
  WriterSettings settings_;
};

}  // namespace hc::runner
