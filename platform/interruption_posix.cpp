// Interruption on POSIX: the four signals stay blocked in every thread and one thread takes
// them with sigwait, so nothing runs in a signal handler.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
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

// A signal ignored by whoever started us (nohup, a background job) keeps being ignored: it is
// left out, so that sigwait never takes it.
sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const Watched& watched : kWatched) {
    if (!ignored_at_start(watched.number)) sigaddset(&set, watched.number);
  }
  return set;
}

// The calling thread's mask before hold_interruptions(), while they are held.
bool held = false;
sigset_t mask_before_hold;

// Starts the thread that takes the signals in `set`; throws std::system_error when it cannot.
void start_taker(sigset_t set, void (*on_interrupt)(const Interruption&)) {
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

}  // namespace

void hold_interruptions() noexcept {
  const sigset_t set = watched_set();
  pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
  held = true;
}

void release_interruptions() noexcept {
  if (!held) return;
  held = false;
  pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

Result<void> handle_interruption(void (*on_interrupt)(const Interruption&)) {
  const sigset_t set = watched_set();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  // Should the thread not start, the mask goes back to what it was before any hold.
  if (held) previous = mask_before_hold;
  held = false;
  try {
    (void)ending();  // made here, where a want of memory can still be told
    start_taker(set, on_interrupt);
  } catch (const std::system_error& error) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error_from(error.code());
  } catch (const std::bad_alloc&) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error_from_code(ENOMEM);
  }
  return {};
}

void stop_handling_interruption() { ending().lock(); }

}  // namespace hc::platform
