// Keeping a failed case over an earlier copy when the keep cannot go its normal way: the run is
// interrupted at each step of the replacement, the file system is full, the case's place is a
// link, or fail-fast abandons the case. The keep directory always holds one whole copy of each case, the
// earlier one or the new one, and nothing half-made beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"

namespace {

namespace fs = std::filesystem;
using hc::test::ProgramRun;
using hc::test::run_program;

hc::platform::TempDir make_dir() { return hc::platform::TempDir::create("keep-interrupted-test-").value(); }

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

// A file only the earlier copy has: which copy a directory is.
constexpr const char* kEarlier = "earlier-copy";

// Whether `kept` is a whole kept copy: its home, and every file of each of its tool runs, the
// replay script included.
void expect_whole_copy(const fs::path& kept, const std::string& context) {
  std::set<std::string> top = entries(kept);
  top.erase(kEarlier);
  EXPECT_EQ(top, (std::set<std::string>{"home", "runs"})) << context;
  EXPECT_TRUE(fs::exists(kept / "home" / ".claude" / "settings.json")) << context;
  const std::set<std::string> runs = entries(kept / "runs");
  EXPECT_FALSE(runs.empty()) << context;
  for (const std::string& name : runs) {
    const fs::path run = kept / "runs" / name;
    EXPECT_EQ(entries(run), (std::set<std::string>{"command", "environment", "exit-code", "home-before",
                                                   "replay.sh", "stderr", "stdin", "stdout"}))
        << context << ", " << name;
    const auto exit_code = hc::platform::read_file(run / "exit-code");
    EXPECT_TRUE(exit_code.ok() && exit_code.value().ends_with("\n")) << context << ", " << name;
    const auto script = hc::platform::read_file(run / "replay.sh");
    EXPECT_TRUE(script.ok() && !script.value().empty()) << context << ", " << name;
  }
}

const std::string kCase = "hook_check_no_messages_returns_empty";

// One run of the case whose hook-check exits 1, kept in `keep`; `keep_fault` as
// HOOK_CHAIN_KEEP_FAULT.
ProgramRun run_failing_case(const fs::path& keep, const std::string& keep_fault, const fs::path& temp) {
  return run_program(HOOK_CHAIN_KEEP_FAULTS, {"--exact", kCase},
                     {{"HOOK_CHAIN_FAULT", "check-exit-1"},
                      {"HOOK_CHAIN_KEEP_FAILED", keep.string()},
                      {"HOOK_CHAIN_KEEP_FAULT", keep_fault}},
                     temp);
}

// Keeps the case once and marks that copy as the earlier one.
void keep_earlier_copy(const fs::path& keep, const fs::path& temp) {
  const ProgramRun first = run_failing_case(keep, "", temp);
  ASSERT_EQ(first.status, 101) << first.out << first.err;
  ASSERT_TRUE(hc::platform::write_file(keep / kCase / kEarlier, "").ok());
}

TEST(KeepInterrupted, AtEveryStepTheKeptCaseIsTheEarlierCopyOrTheNewOneWhole) {
  struct Row {
    const char* step;
    bool earlier_copy;   // whether there is one before the run
    bool new_copy_kept;  // whether the interrupted keep ends with the new copy in place
  };
  // Once the ending has begun nothing is moved in: an earlier copy already moved aside goes back.
  // clang-format off
  const Row rows[] = {
      {"staged", false, false},      {"staged", true, false},       {"moved-aside", true, false},
      {"moved-in", false, true},     {"moved-in", true, true},      {"removing-old", true, true},
  };
  // clang-format on
  const std::string interrupted =
      "error: the run was interrupted (SIGTERM); its tool runs were ended and its case homes removed\n";
  for (const Row& row : rows) {
    const std::string context = std::string(row.step) + (row.earlier_copy ? ", over an earlier copy" : "");
    const hc::platform::TempDir temp = make_dir();
    const hc::platform::TempDir keep = make_dir();
    if (row.earlier_copy) keep_earlier_copy(keep.path(), temp.path());

    const ProgramRun run = run_failing_case(keep.path(), row.step, temp.path());
    EXPECT_EQ(run.status, 128 + SIGTERM) << context << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, interrupted) << context;
    EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << context << ": " << run.out;
    EXPECT_TRUE(hc::test::nothing_left(temp.path())) << context;

    if (!row.earlier_copy && !row.new_copy_kept) {
      EXPECT_TRUE(entries(keep.path()).empty()) << context;
      continue;
    }
    // The case's directory and nothing else: no staging directory, no copy moved aside.
    EXPECT_EQ(entries(keep.path()), (std::set<std::string>{kCase})) << context;
    expect_whole_copy(keep.path() / kCase, context);
    EXPECT_EQ(fs::exists(keep.path() / kCase / kEarlier), !row.new_copy_kept) << context;
  }
}

// Two runs that share one keep directory (two CI jobs on one machine) keep the same failing case
// at the same moments, again and again: each copy is whole and one run's, never a mix of the
// two, no staging directory or copy moved aside is left, and a copy that could not have the
// case's place is kept beside it and named, never lost.
TEST(KeepInterrupted, TwoRunsSharingTheKeepDirectoryLeaveWholeCopiesAndNothingHidden) {
  const hc::platform::TempDir keep = make_dir();
  const hc::platform::TempDir temp[2] = {make_dir(), make_dir()};
  for (int round = 0; round < 20; ++round) {
    const std::string context = "round " + std::to_string(round);
    ProgramRun runs[2];
    {
      std::thread other([&] { runs[1] = run_failing_case(keep.path(), "", temp[1].path()); });
      runs[0] = run_failing_case(keep.path(), "", temp[0].path());
      other.join();
    }
    for (const ProgramRun& run : runs) {
      EXPECT_EQ(run.status, 101) << context << "\n" << run.out << run.err;
      // Any warning is of a copy kept beside the case's place.
      std::istringstream lines(run.err);
      for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find("; it is kept in " + (keep.path() / kCase).string() + ".kept-"),
                  std::string::npos)
            << context << ": " << line;
    }
    for (const std::string& name : entries(keep.path())) {
      ASSERT_TRUE(name == kCase || name.starts_with(kCase + ".kept-")) << context << ": " << name;
      const fs::path copy = keep.path() / name;
      expect_whole_copy(copy, context + ", " + name);
      // One run's: every tool run's variables name the same run's temporary directory.
      std::set<int> from;
      for (const std::string& run : entries(copy / "runs")) {
        const auto environment = hc::platform::read_file(copy / "runs" / run / "environment");
        ASSERT_TRUE(environment.ok()) << context;
        for (int which = 0; which < 2; ++which) {
          if (environment.value().find(temp[which].path().string()) != std::string::npos) from.insert(which);
        }
      }
      EXPECT_EQ(from.size(), 1U) << context << ", " << name << ": a mix of two runs' files";
    }
    EXPECT_TRUE(entries(keep.path()).count(kCase)) << context;
    for (const hc::platform::TempDir& dir : temp) EXPECT_TRUE(hc::test::nothing_left(dir.path())) << context;
  }
}

// The moment two runs meet: run A has moved the earlier copy aside when run B, finding the
// case's place empty, keeps its copy there. A's move in then finds the place taken: B's copy,
// newer than the earlier one, is moved aside in turn and A's goes in, and neither the earlier
// copy nor B's is left hidden in the keep directory.
TEST(KeepInterrupted, ARunThatFindsItsPlaceTakenBetweenItsMovesKeepsItsCopyAndHidesNothing) {
  const hc::platform::TempDir keep = make_dir();
  const hc::platform::TempDir temp[2] = {make_dir(), make_dir()};
  const hc::platform::TempDir fifo_dir = make_dir();
  keep_earlier_copy(keep.path(), temp[0].path());
  const fs::path fifo = fifo_dir.path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  ProgramRun held;
  std::thread run_a([&] {
    held = run_program(HOOK_CHAIN_KEEP_FAULTS, {"--exact", kCase},
                       {{"HOOK_CHAIN_FAULT", "check-exit-1"},
                        {"HOOK_CHAIN_KEEP_FAILED", keep.path().string()},
                        {"HOOK_CHAIN_KEEP_HOLD", fifo.string()}},
                       temp[0].path());
  });
  // Opening the writing end returns once A holds the reading end, with the earlier copy aside.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  const ProgramRun run_b = run_failing_case(keep.path(), "", temp[1].path());
  if (writer >= 0) ::close(writer);
  run_a.join();
  ASSERT_GE(writer, 0);

  EXPECT_EQ(run_b.status, 101) << run_b.out << run_b.err;
  EXPECT_EQ(run_b.err, "");
  EXPECT_EQ(held.status, 101) << held.out << held.err;
  EXPECT_EQ(held.err, "");
  EXPECT_NE(held.out.find("kept in " + (keep.path() / kCase).string()), std::string::npos) << held.out;
  EXPECT_EQ(entries(keep.path()), (std::set<std::string>{kCase}));
  expect_whole_copy(keep.path() / kCase, "A's copy");
  EXPECT_FALSE(fs::exists(keep.path() / kCase / kEarlier));
  for (const std::string& run : entries(keep.path() / kCase / "runs")) {
    const auto environment = hc::platform::read_file(keep.path() / kCase / "runs" / run / "environment");
    ASSERT_TRUE(environment.ok()) << run;
    EXPECT_NE(environment.value().find(temp[0].path().string()), std::string::npos) << run << " is not A's";
  }
  for (const hc::platform::TempDir& dir : temp) EXPECT_TRUE(hc::test::nothing_left(dir.path()));
}

// A small file system of its own, filled up; removed again when done.
class FullFileSystem {
 public:
  explicit FullFileSystem(fs::path dir) : dir_(std::move(dir)) {
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  // Fills what is left with one file; whether no block is left after.
  bool fill() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    struct statvfs space {};
    return ::statvfs(dir_.c_str(), &space) == 0 && space.f_bavail == 0;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// With no space left, or no right to write, the new copy cannot be made whole: the earlier copy
// stays as it was, and one warning names the case's directory and the first error.
TEST(KeepInterrupted, AKeepThatCannotCompleteLeavesTheEarlierCopyAndSaysSoOnce) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir outer = make_dir();
  const fs::path keep = outer.path() / "keep";
  fs::create_directory(keep);
  // A small file system where one can be mounted (root); otherwise a directory we may not write.
  FullFileSystem full(keep);
  keep_earlier_copy(keep, temp.path());
  if (full.mounted()) {
    ASSERT_TRUE(full.fill());
  } else {
    fs::permissions(keep, fs::perms::owner_read | fs::perms::owner_exec);
  }

  const ProgramRun run = run_failing_case(keep, "", temp.path());
  if (!full.mounted()) fs::permissions(keep, fs::perms::owner_all);
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  const std::string warning = "warning: the case could not be kept in " + (keep / kCase).string() + ": ";
  EXPECT_EQ(run.err.rfind(warning, 0), 0U) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(full.mounted() ? "No space left on device" : "Permission denied"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("kept in"), std::string::npos) << run.out;
  // The staging directory is gone: the error names its file within the copy.
  EXPECT_EQ(run.err.find(".keeping-"), std::string::npos) << run.err;

  std::set<std::string> left = entries(keep);
  left.erase("filler");
  EXPECT_EQ(left, (std::set<std::string>{kCase}));
  expect_whole_copy(keep / kCase, "after the failed keep");
  EXPECT_TRUE(fs::exists(keep / kCase / kEarlier));
  EXPECT_TRUE(hc::test::nothing_left(temp.path()));
}

// A case's place in the keep directory that is a link to a directory elsewhere is replaced as
// the link itself: the directory it points to keeps everything in it, and the link goes.
TEST(KeepInterrupted, ALinkAtAKeptCasesPlaceIsReplacedNeverFollowed) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir keep = make_dir();
  const hc::platform::TempDir elsewhere = make_dir();
  ASSERT_TRUE(hc::platform::write_file(elsewhere.path() / "precious", "p").ok());
  fs::create_directory_symlink(elsewhere.path(), keep.path() / kCase);

  const ProgramRun run = run_failing_case(keep.path(), "", temp.path());
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(entries(elsewhere.path()), (std::set<std::string>{"precious"}));
  // The new copy is a directory of its own in the link's place, and nothing is left beside it.
  EXPECT_EQ(entries(keep.path()), (std::set<std::string>{kCase}));
  EXPECT_FALSE(fs::is_symlink(keep.path() / kCase));
  expect_whole_copy(keep.path() / kCase, "in the link's place");
  EXPECT_TRUE(hc::test::nothing_left(temp.path()));
}

// The cases fail-fast abandons hang in hook-idle until the run ends them: failures of the run's
// making, not the tool's, so their earlier copies stay untouched.
TEST(KeepInterrupted, FailFastLeavesTheAbandonedCasesEarlierCopiesAlone) {
  const hc::platform::TempDir temp = make_dir();
  const hc::platform::TempDir keep = make_dir();
  const std::vector<std::string> hanging = {"hook_idle_leaves_messages_for_poll",
                                            "hook_idle_sets_idle_ready"};
  std::vector<std::string> exact = {"--exact"};
  for (const std::string& name : hanging) exact.push_back(name);
  const ProgramRun first = run_program(
      HOOK_CHAIN_FAULTY, exact,
      {{"HOOK_CHAIN_FAULT", "idle-exit-1"}, {"HOOK_CHAIN_KEEP_FAILED", keep.path().string()}}, temp.path());
  ASSERT_EQ(first.status, 101) << first.out << first.err;
  ASSERT_EQ(entries(keep.path()), std::set<std::string>(hanging.begin(), hanging.end()));
  for (const std::string& name : hanging) {
    ASSERT_TRUE(hc::platform::write_file(keep.path() / name / kEarlier, name).ok());
  }

  const ProgramRun run =
      run_program(HOOK_CHAIN_FAULTY, {"-Z", "unstable-options", "--fail-fast", "--test-threads", "7"},
                  {{"HOOK_CHAIN_DEV_BUILD", "1"},
                   {"HOOK_CHAIN_FAULT", "check-exit-1,idle-hang"},
                   {"HOOK_CHAIN_KEEP_FAILED", keep.path().string()}},
                  temp.path());
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.out.find("FAILED"), std::string::npos) << run.out;
  for (const std::string& name : hanging) {
    EXPECT_EQ(run.out.find(name + " ... FAILED"), std::string::npos) << run.out;
    const auto marker = hc::platform::read_file(keep.path() / name / kEarlier);
    EXPECT_TRUE(marker.ok() && marker.value() == name) << name << " was replaced";
    expect_whole_copy(keep.path() / name, name);
  }
  // Whatever else was kept is whole, and nothing half-made is left beside it.
  for (const std::string& name : entries(keep.path())) EXPECT_FALSE(name.starts_with(".")) << name;
  EXPECT_TRUE(hc::test::nothing_left(temp.path()));
}

}  // namespace
