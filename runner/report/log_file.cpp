// The log file: its sink on disk and its lines.
#include "runner/report/log_file.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/console.hpp"
#include "platform/result.hpp"
#include "platform/utf8_path.hpp"
#include "runner/report/report_text.hpp"

namespace hc::runner {
namespace {

// The standard streams give no reason for a failure; the C library's errno still holds it.
std::string stream_error(int saved_errno, std::string_view fallback) {
  if (saved_errno == 0) return std::string(fallback);
  return platform::error_from(std::error_code(saved_errno, std::generic_category())).describe();
}

}  // namespace

FileSink::FileSink(std::string_view utf8_path) {
  errno = 0;
  file_.open(platform::path_from_utf8(utf8_path), std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file_.is_open()) {
    error_ = "cannot create log file '" + std::string(utf8_path) +
             "': " + stream_error(errno, "the file could not be opened");
  }
}

void FileSink::write(std::string_view bytes) {
  if (error_ || bytes.empty()) return;
  // In step with standard output: an interrupted run's log ends where its report does.
  platform::write_with_output([&] {
    errno = 0;
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file_.flush();
    if (!file_) error_ = stream_error(errno, "write failed");
  });
}

void LogFile::case_listed(const case_api::CaseSpec& case_spec) {
  std::string line = "test ";
  line.append(case_spec.name).append("\n");
  sink_.write(line);
}

void LogFile::case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                          std::optional<std::chrono::nanoseconds> run_time) {
  std::string line;
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed: line = "ok"; break;
    case CaseOutcome::Kind::failed: line = "failed"; break;
    case CaseOutcome::Kind::failed_with_note: line = "failed: " + outcome.note; break;
    case CaseOutcome::Kind::ignored:
      line = "ignored";
      if (case_spec.ignore_message) line.append(": ").append(*case_spec.ignore_message);
      break;
    case CaseOutcome::Kind::timed_out: line = "failed (time limit exceeded)"; break;
  }
  line.append(" ").append(case_spec.name);
  if (run_time) line.append(" <").append(seconds_fixed(*run_time, 3)).append("s>");
  line.append("\n");
  sink_.write(line);
}

}  // namespace hc::runner
