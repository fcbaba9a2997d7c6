// Interruption on POSIX: the four signals stay blocked in every thread and one thread takes
// them with sigwait, so nothing runs in a signal handler.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/interruption.hpp"

namespace hc::platform {
namespace {

struct Watched {
  int number;
  std::string_view name;
};

constexpr Watched kWatched[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

// Held by whoever ends the process: an interruption's thread, or the run finishing. Never
// destroyed, and never unlocked once taken.
std::mutex& ending() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

bool ignored_at_start(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void handle_interruption(void (*on_interrupt)(const Interruption&)) {
  // A signal ignored by whoever started us (nohup, a background job) keeps being ignored: an
  // ignored signal is dropped even while blocked, so sigwait never sees it.
  sigset_t set;
  sigemptyset(&set);
  for (const Watched& watched : kWatched) {
    if (!ignored_at_start(watched.number)) sigaddset(&set, watched.number);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_interrupt] {
    int number = 0;
    while (sigwait(&set, &number) != 0) {
    }
    ending().lock();
    for (const Watched& watched : kWatched) {
      if (watched.number != number) continue;
      const Interruption interruption{watched.name, 128 + number};
      on_interrupt(interruption);
      std::_Exit(interruption.exit_status);
    }
    std::_Exit(128 + number);
  }).detach();
}

void stop_handling_interruption() { ending().lock(); }

}  // namespace hc::platform
