// The log file of --logfile: a line per listed case, or a line per result.
#pragma once

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/output_sink.hpp"
#include "runner/report/run_tally.hpp"

namespace hc::runner {

// A file created, or emptied if it exists, when the sink is made. A failure to create it is the
// sink's error from the start; every line reaches the file before write returns.
class FileSink final : public OutputSink {
 public:
  // `utf8_path` as the command line gave it.
  explicit FileSink(std::string_view utf8_path);

  void write(std::string_view bytes) override;
  const std::optional<std::string>& error() const override { return error_; }

 private:
  std::ofstream file_;
  std::optional<std::string> error_;
};

// Writes the log's lines to `sink`, which must outlive it.
class LogFile {
 public:
  explicit LogFile(OutputSink& sink) : sink_(sink) {}

  // "test {name}\n"
  void case_listed(const case_api::CaseSpec& case_spec);
  // "{word} {name}[ <{seconds}s>]\n"
  void case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> run_time);

 private:
  OutputSink& sink_;
};

}  // namespace hc::runner
