// The report: one interface, four forms (pretty, terse, json, junit). Only the runner thread
// calls a writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_api/case_spec.hpp"
#include "runner/output_sink.hpp"
#include "runner/run_options.hpp"

namespace hc::runner {

struct CaseOutcome {
  enum class Kind { passed, failed, failed_with_note, ignored, timed_out };
  Kind kind = Kind::passed;
  std::string note;  // with failed_with_note
};

struct CaseRecordEntry {
  const CaseSpec* case_spec = nullptr;
  std::string output;  // captured output as bytes
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::vector<CaseRecordEntry> successes;
  std::vector<CaseRecordEntry> failures;
  std::vector<CaseRecordEntry> time_failures;
  std::vector<CaseRecordEntry> ignores;
  std::chrono::nanoseconds run_time{0};

  // Counts one result, as the report expects it after case_result. A failed_with_note result
  // carries "note: {note}" at the end of its output.
  void add(const CaseSpec& case_spec, const CaseOutcome& outcome, std::string output);
};

struct ListTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  virtual void discovery_start() = 0;
  virtual void case_discovered(const CaseSpec& case_spec, std::string_view type) = 0;
  virtual void discovery_finish(const ListTally& tally) = 0;

  virtual void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void case_start(const CaseSpec& case_spec) = 0;
  virtual void case_timeout(const CaseSpec& case_spec) = 0;
  virtual void case_result(const CaseSpec& case_spec, const CaseOutcome& outcome,
                           std::optional<std::chrono::nanoseconds> run_time,
                           std::string_view output, const RunTally& tally) = 0;
  // Returns whether the run succeeded: no case failed.
  virtual bool run_finish(const RunTally& tally) = 0;
};

// What a writer needs to know of the run besides its events.
struct WriterSettings {
  bool color = false;           // pretty and terse only
  bool multi_threaded = false;  // thread count above 1
  bool show_output = false;     // --show-output
  // Present with --report-time or --ensure-time: the thresholds that colour run times.
  std::optional<TimeOptions> time_options;
};

// The writer of one report form, writing to `sink`, which must outlive it. A junit listing is
// written in the pretty form.
std::unique_ptr<ReportWriter> make_report_writer(Format format, const WriterSettings& settings,
                                                 OutputSink& sink);

}  // namespace hc::runner
