// Homes of a run killed outright: nothing of that run could remove them, and the next run does,
// while a run that lives beside it in the same temporary directory keeps every one of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"

namespace {

namespace fs = std::filesystem;

hc::platform::TempDir make_dir() {
  auto dir = hc::platform::TempDir::create("stale-homes-posix-test-");
  if (!dir) throw std::runtime_error("no temporary directory: " + dir.error().describe());
  return std::move(dir).value();
}

// Every path under `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    paths.insert(entry.path().lexically_relative(dir).string());
  return paths;
}

// A run whose one case hangs in its hook-idle in `temp`, started and known to be under way:
// its tool has said its pid into the FIFO, so its home is made.
struct HangingRun {
  hc::platform::TempDir pids = make_dir();
  fs::path fifo = pids.path().parent_path() / (pids.path().filename().string() + ".fifo");
  std::optional<hc::platform::Child> child;

  explicit HangingRun(const fs::path& temp) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error(std::strerror(errno));
    auto started =
        hc::platform::Child::start({HOOK_CHAIN_FAULTY,
                                    {"--test-threads", "1", "hook_idle_sets_idle_ready", "--exact"},
                                    {{"HOOK_CHAIN_FAULT", "idle-hang"},
                                     {"HOOK_CHAIN_FAULT_PIDS", pids.path().string()},
                                     {"HOOK_CHAIN_FAULT_FIFO", fifo.string()},
                                     {"TMPDIR", temp.string()}}});
    if (!started) throw std::runtime_error(started.error().describe());
    child.emplace(std::move(started).value());
    std::ifstream running(fifo);
    std::string pid;
    if (!std::getline(running, pid)) throw std::runtime_error("the run never got to its tool");
  }
  HangingRun(const HangingRun&) = delete;
  HangingRun& operator=(const HangingRun&) = delete;
  // The tools this run started, ended here: one whose run was killed outright has no one else
  // to end it.
  ~HangingRun() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(pids.path(), ec)) {
      ::kill(static_cast<pid_t>(std::stol(entry.path().filename().string())), SIGKILL);
    }
    fs::remove(fifo, ec);
  }

  // Ends the run with `signal_number`; its status.
  int end(int signal_number) {
    ::kill(static_cast<pid_t>(child->id()), signal_number);
    auto output = child->drain();
    auto status = child->wait();
    return output.ok() && status.ok() ? status.value() : -1;
  }
};

TEST(StaleHomes, TheNextRunRemovesAKilledRunsHomesAndNoneOfALiveOnes) {
  const hc::platform::TempDir temp = make_dir();

  HangingRun killed(temp.path());
  ASSERT_EQ(killed.end(SIGKILL), 128 + SIGKILL);
  const std::set<std::string> killed_left = tree(temp.path());
  ASSERT_FALSE(killed_left.empty()) << "the killed run left nothing: nothing to see";

  HangingRun live(temp.path());
  std::set<std::string> live_made;
  for (const std::string& path : tree(temp.path())) {
    if (killed_left.count(path) == 0) live_made.insert(path);
  }
  ASSERT_FALSE(live_made.empty()) << "the live run has made no home";

  const hc::test::ProgramRun honest =
      hc::test::run_program(HOOK_CHAIN_PRODUCT, {"hook_idle_sets_idle_ready", "--exact"}, {}, temp.path());
  EXPECT_EQ(honest.status, 0) << honest.out << honest.err;
  EXPECT_EQ(honest.err, "");
  // What is left is the live run's, all of it, and nothing else.
  EXPECT_EQ(tree(temp.path()), live_made);

  EXPECT_EQ(live.end(SIGTERM), 128 + SIGTERM);
  EXPECT_TRUE(hc::test::nothing_left(temp.path()));
}

}  // namespace
