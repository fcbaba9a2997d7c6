// The pretty report: one line per case. Its header, listing and closing summary are shared with
// the terse form (and its listing with the junit form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report_writer.hpp"

namespace hc::runner {

class PrettyWriter final : public ReportWriter {
 public:
  PrettyWriter(const WriterSettings& settings, OutputSink& sink);

  void discovery_start() override;
  void case_discovered(const CaseSpec& case_spec, std::string_view type) override;
  void discovery_finish(const ListTally& tally) override;

  void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) override;
  void case_start(const CaseSpec& case_spec) override;
  void case_timeout(const CaseSpec& case_spec) override;
  void case_result(const CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> run_time, std::string_view output,
                   const RunTally& tally) override;
  bool run_finish(const RunTally& tally) override;

 private:
  WriterSettings settings_;
  OutputSink& sink_;
};

// "{name}: {type}\n"
std::string listing_line(const CaseSpec& case_spec, std::string_view type);
// The listing's closing line, after an empty line when anything was listed.
std::string listing_summary(const ListTally& tally);
// "\nrunning {total} {test|tests}[ (shuffle seed: {seed})]\n"
std::string run_header(std::size_t total, std::optional<std::uint64_t> shuffle_seed);
// "test {name} has been running for over 60 seconds\n"
std::string timeout_line(const CaseSpec& case_spec);
// The end of a run: the results sections the settings and the tally call for, then the summary
// line. The terse form leaves out the time-limit section.
std::string run_summary(const RunTally& tally, const WriterSettings& settings,
                        bool time_failures_section);

}  // namespace hc::runner
