// Where a report goes: standard output, the log file, or a string in tests. A sink keeps the
// first write error and ignores later writes, so the run loop checks it once per event
// instead of every writer checking every write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hc::runner {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes the bytes; after a failure, does nothing.
  virtual void write(std::string_view bytes) = 0;
  // The description of the first failed write, if any.
  virtual const std::optional<std::string>& error() const = 0;
};

// Collects everything in memory; for tests and for buffering.
class StringSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::optional<std::string>& error() const override { return error_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::optional<std::string> error_;
};

// The process's standard output, written unbuffered so that a partial line shows at once. A
// failed write (a closed pipe, a full disk) becomes the error; it never raises a signal once the
// process has been prepared (platform/process.hpp).
class StdoutSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override;
  const std::optional<std::string>& error() const override { return error_; }

 private:
  std::optional<std::string> error_;
};

}  // namespace hc::runner
