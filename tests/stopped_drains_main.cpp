// hook_chain bound to the stand-in tool, each drain of a tool run held up for an hour just
// before its first write of the tool's input, as a hook_chain stopped (SIGSTOP) at that moment
// is: the drain's clock is moved on there. For the test that no such stop is the tool's time.
// The last line on standard error says how many drains were stopped.
#include <atomic>
#include <string>

#include "cases/registry.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "runner/run_cases.hpp"
#include "tests/stopped_drain.hpp"

namespace {

std::atomic<int> stops{0};

void count_and_stop() {
  stops.fetch_add(1);
  hc::test::stop_drain();
}

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  int status = 0;
  {
    const hc::test::DrainStops stopped(hc::test::stopped_clock, count_and_stop);
    status = hc::runner::run_cases(arguments, hc::cases::registry());
  }
  (void)hc::platform::write_all(hc::platform::Stream::err,
                                "drains stopped: " + std::to_string(stops.load()) + "\n");
  return status;
}
