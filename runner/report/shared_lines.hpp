// The lines that the text forms share: the listing (pretty, terse, and junit, which lists in the
// pretty form), the run header and the long-running notice (pretty, terse), and the end of a
// run (pretty, terse); and SharedLinesWriter, the writer those forms start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "case_api/case_spec.hpp"
#include "runner/report/output_sink.hpp"
#include "runner/report/report_writer.hpp"
#include "runner/report/run_tally.hpp"

namespace hc::runner {

// "{name}: {type}\n"
std::string listing_line(const case_api::CaseSpec& case_spec, std::string_view type);
// The listing's closing line, after an empty line when anything was listed.
std::string listing_summary(const ListTally& tally);
// "\nrunning {total} {test|tests}[ (shuffle seed: {seed})]\n"
std::string run_header(std::size_t total, std::optional<std::uint64_t> shuffle_seed);
// "test {name} has been running for over 60 seconds\n"
std::string notice_line(const case_api::CaseSpec& case_spec);
// The end of a run: the results sections the settings and the tally call for, then the summary
// line. The terse form leaves out the time-limit section.
std::string run_summary(const RunTally& tally, const WriterSettings& settings, bool time_failures_section);
// The end of one repetition of a series: one line, "repetition {n}: " and the summary's counts;
// a repetition with failures has its failures sections first, as a run does.
std::string repetition_end(std::size_t number, const RunTally& tally, const WriterSettings& settings,
                           bool time_failures_section);
// The end of a series: how many repetitions ran and failed, a line per case that failed
// ("{case}: failed {k} of {N} repetitions", and where its first failure is kept), then the
// summary line with the counts of the whole series.
std::string series_summary(const SeriesTally& series, const WriterSettings& settings);

// A writer that writes the shared lines where its form has nothing of its own: each listed case
// as listing_line, the listing's summary, the run header and the long-running notice. A form
// overrides what it writes otherwise, and writes its results and the end of its run.
class SharedLinesWriter : public ReportWriter {
 public:
  void case_discovered(const case_api::CaseSpec& case_spec, std::string_view type) override;
  void discovery_finish(const ListTally& tally) override;
  void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) override;
  void case_timeout(const case_api::CaseSpec& case_spec) override;
  void repetition_start(std::size_t number) override;

 protected:
  explicit SharedLinesWriter(OutputSink& sink) : sink_(sink) {}
  // Within a series the text forms write no line per case: a repetition takes one line, unless
  // it failed.
  bool in_series() const { return in_series_; }
  OutputSink& sink_;

 private:
  bool in_series_ = false;
};

}  // namespace hc::runner
