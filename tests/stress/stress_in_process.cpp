// Runs the real registry through run_cases again and again in one process, as hook_chain's main
// does, and fails on the first run that fails, hangs, leaves a case home in the temporary
// directory, or leaves the process with more open descriptors or threads than after the first
// run. Linux only: it counts /proc/self/fd and /proc/self/task.
//
//   stress_in_process RUNS [hook_chain arguments...]
//
// The report goes to standard output; the counts and any problem go to standard error.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cases/registry.hpp"
#include "runner/run_cases.hpp"

namespace {

namespace fs = std::filesystem;

// What a descriptor or thread directory holds, by entry name; a descriptor's link target shows
// what leaked.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    std::string text = entry.path().filename().string();
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(entry.path(), link_ec);
    if (!link_ec) text += " -> " + target.string();
    found.insert(text);
  }
  return found;
}

// Ends the process when one run takes longer than the bound: a hang must not pass as slowness.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound) : bound_(bound), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void run_started(long run) {
    {
      std::lock_guard lock(mutex_);
      run_ = run;
    }
    changed_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      const long watched = run_;
      if (!changed_.wait_for(lock, bound_, [&] { return done_ || run_ != watched; })) {
        std::fprintf(stderr, "stress: run %ld did not end within %lld s\n", watched,
                     static_cast<long long>(bound_.count()));
        std::_Exit(3);
      }
    }
  }

  std::chrono::seconds bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long run_ = 0;
  bool done_ = false;
  std::thread thread_;
};

void report_difference(const char* what, const std::set<std::string>& before,
                       const std::set<std::string>& after) {
  for (const std::string& entry : after) {
    if (!before.contains(entry)) std::fprintf(stderr, "stress:   new %s %s\n", what, entry.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stress_in_process RUNS [hook_chain arguments...]\n");
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> arguments = {"hook_chain"};
  for (int i = 2; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::string shown;
  for (std::size_t i = 1; i < arguments.size(); ++i) shown += (shown.empty() ? "" : " ") + arguments[i];
  if (shown.empty()) shown = "default threads";

  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || !fs::is_empty(temp, ec)) {
    std::fprintf(stderr, "stress: the temporary directory must exist and be empty (set TMPDIR)\n");
    return 2;
  }

  Watchdog watchdog(std::chrono::seconds(60));
  std::set<std::string> fds_after_first;
  std::set<std::string> threads_after_first;
  long failed_runs = 0;
  for (long run = 1; run <= runs; ++run) {
    watchdog.run_started(run);
    const int status = hc::runner::run_cases(arguments, hc::cases::registry());
    bool bad = status != 0;
    if (status != 0) std::fprintf(stderr, "stress: run %ld ended with status %d\n", run, status);
    if (!fs::is_empty(temp, ec)) {
      std::fprintf(stderr, "stress: run %ld left entries in %s\n", run, temp.string().c_str());
      for (const auto& entry : fs::directory_iterator(temp, ec)) fs::remove_all(entry.path(), ec);
      bad = true;
    }
    // The first run may open what the process then keeps (the C library's own files); any
    // later growth is a leak.
    const std::set<std::string> fds = entries("/proc/self/fd");
    const std::set<std::string> threads = entries("/proc/self/task");
    if (run == 1) {
      fds_after_first = fds;
      threads_after_first = threads;
    } else {
      if (fds.size() > fds_after_first.size()) {
        std::fprintf(stderr, "stress: run %ld: %zu open descriptors, %zu after the first run\n", run,
                     fds.size(), fds_after_first.size());
        report_difference("descriptor", fds_after_first, fds);
        bad = true;
      }
      if (threads.size() > threads_after_first.size()) {
        std::fprintf(stderr, "stress: run %ld: %zu threads, %zu after the first run\n", run, threads.size(),
                     threads_after_first.size());
        bad = true;
      }
    }
    if (bad) ++failed_runs;
  }
  std::fprintf(stderr,
               "stress: in process, %s: %ld runs, %ld failed; open descriptors %zu after the first run, %zu "
               "at the end\n",
               shown.c_str(), runs, failed_runs, fds_after_first.size(), entries("/proc/self/fd").size());
  return failed_runs == 0 ? 0 : 1;
}
