// Keeping a failed case over an earlier copy when the keep cannot go its normal way: the run is
// interrupted at each step of the replacement, the file system is full, the case's place is a
// link, or fail-fast abandons the case. The keep directory always holds one whole copy of each case, the
// earlier one or the new one, and nothing half-made beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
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
