// Writes the failing thread's captured output before the process ends.
#include "runner/crash_output.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "case_api/print.hpp"
#include "platform/console.hpp"

namespace hc::runner {
namespace {

std::terminate_handler previous_terminate = nullptr;

void write_captured_output() {
  if (const std::string* captured = case_api::current_capture(); captured != nullptr && !captured->empty()) {
    // The process is ending anyway: no lock is waited for.
    (void)platform::write_all_in_signal_handler(platform::Stream::out, *captured);
  }
}

[[noreturn]] void on_terminate() {
  write_captured_output();
  std::signal(SIGABRT, SIG_DFL);  // written once is enough
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

extern "C" void on_fatal_signal(int signal_number) {
  write_captured_output();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void install_crash_output() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    previous_terminate = std::set_terminate(on_terminate);
    for (const int signal_number : {SIGABRT, SIGSEGV, SIGFPE, SIGILL})
      std::signal(signal_number, on_fatal_signal);
  });
}

}  // namespace hc::runner
