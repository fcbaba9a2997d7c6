// The terse report: one character per case, a progress count at the end of each row, and a line
// of its own for every failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/report/output_sink.hpp"
#include "runner/report/report_writer.hpp"
#include "runner/report/shared_lines.hpp"

namespace hc::runner {

class TerseWriter final : public SharedLinesWriter {
 public:
  TerseWriter(const WriterSettings& settings, OutputSink& sink);

  // The listing ends without the summary line.
  void discovery_finish(const ListTally& tally) override;
  void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) override;
  void case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> run_time, std::string_view output) override;
  bool run_finish(const RunTally& tally) override;
  void repetition_finish(std::size_t number, const RunTally& tally) override;
  bool series_finish(const SeriesTally& series) override;

 private:
  // Appends " {written}/{total}\n" and starts a new row.
  void append_progress(std::string& out);

  WriterSettings settings_;
  std::size_t total_ = 0;
  std::size_t written_ = 0;
  std::size_t column_ = 0;
};

}  // namespace hc::runner
