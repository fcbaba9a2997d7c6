// Temporary directories: absolute names, removal that never leaves the tree, and the retry
// that waits out a file another program still holds.
#include "tests/temp_dir_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/path_error.hpp"
#include "platform/utf8_path.hpp"
#include "tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hc::platform::Result;
using std::chrono::milliseconds;

constexpr int kPassing = kPassingRemovalError;
constexpr int kLasting = kLastingRemovalError;

TEST(RemoveWithRetry, WaitsOutPassingErrorsForAboutTwoSecondsAndNoOthers) {
  struct Row {
    const char* name;
    std::vector<int> errors;  // of the attempts in turn; past the end every attempt succeeds
    bool ok;
    std::size_t attempts;
    std::vector<milliseconds> pauses;
  };
  const std::vector<int> always(100, kPassing);
  const std::vector<milliseconds> full_backoff = {milliseconds(10),  milliseconds(20),  milliseconds(40),
                                                  milliseconds(80),  milliseconds(160), milliseconds(320),
                                                  milliseconds(500), milliseconds(500), milliseconds(370)};
  const Row rows[] = {
      {"removed at once", {}, true, 1, {}},
      {"held twice, then removed", {kPassing, kPassing}, true, 3, {milliseconds(10), milliseconds(20)}},
      {"an error that does not pass", {kLasting, kPassing}, false, 1, {}},
      {"passing, then one that does not", {kPassing, kLasting}, false, 2, {milliseconds(10)}},
      {"held for ever", always, false, full_backoff.size() + 1, full_backoff},
  };
  for (const Row& row : rows) {
    std::size_t attempts = 0;
    std::vector<milliseconds> pauses;
    const Result<void> result = hc::platform::remove_with_retry(
        [&]() -> Result<void> {
          const std::size_t at = attempts++;
          if (at < row.errors.size()) return hc::platform::error_from_code(row.errors[at]);
          return {};
        },
        [&](milliseconds wait) { pauses.push_back(wait); });
    EXPECT_EQ(result.ok(), row.ok) << row.name;
    EXPECT_EQ(attempts, row.attempts) << row.name;
    EXPECT_EQ(pauses, row.pauses) << row.name;
  }
}

TEST(RemoveWithRetry, PassingErrorsAreThoseOfHeldFilesOrShortResources) {
#ifdef _WIN32
  const std::vector<std::pair<int, bool>> codes = {
      {5, true}, {32, true}, {145, true}, {2, false}, {3, false}};
#else
  const std::vector<std::pair<int, bool>> codes = {{EMFILE, true},    {ENFILE, true}, {ENOMEM, true},
                                                   {ENOTEMPTY, true}, {EEXIST, true}, {EACCES, false},
                                                   {ENOENT, false},   {EBUSY, false}};
#endif
  for (const auto& [code, passing] : codes)
    EXPECT_EQ(hc::platform::is_passing_removal_error(code), passing) << code;
}

TEST(TempDir, PathIsAbsoluteEvenForARelativeTemporaryDirectory) {
  const fs::path relative = "temp_dir_test-relative-" + std::to_string(std::rand());
  ASSERT_TRUE(fs::create_directory(relative));
  const fs::path expected_parent = fs::absolute(relative);
  fs::path made;
  {
    const ScopedTemp scoped(hc::platform::utf8_of(relative));
    auto dir = hc::platform::TempDir::create("relative-");
    ASSERT_TRUE(dir.ok()) << dir.error().describe();
    made = dir.value().path();
    EXPECT_TRUE(made.is_absolute()) << made;
    EXPECT_TRUE(fs::equivalent(made.parent_path(), expected_parent)) << made;
  }
  EXPECT_FALSE(fs::exists(made));
  fs::remove_all(relative);
}

// An ending that begins between the two moves of a replace: its wait for the move under way is
// bounded (with its deadline passed it returns at once), the move in is not made, and the old
// directory is put back whole. Replacing stays stopped for the rest of this process.
TEST(TempDir, AReplaceTheEndingStopsInMidWayPutsTheOldDirectoryBack) {
  using hc::platform::TempDir;
  const TempDir base = TempDir::create("replace-stopped-").value();
  const fs::path target = base.path() / "case";
  ASSERT_TRUE(fs::create_directory(target));
  ASSERT_TRUE(hc::platform::write_file(target / "old", "o").ok());
  TempDir fresh = TempDir::create_in(base.path(), ".case.keeping-", TempDir::Access::as_made_there).value();
  ASSERT_TRUE(hc::platform::write_file(fresh.path() / "new", "n").ok());
  const fs::path staged = fresh.path();

  bool waited_out = true;
  TempDir::ReplaceSteps steps;
  steps.at_step = [&](TempDir::ReplaceStep step) {
    if (step != TempDir::ReplaceStep::moved_aside) return;
    // The ending waits for the replace under way; one already past its deadline waits no more.
    std::thread ending([&] { waited_out = TempDir::stop_replacing(std::chrono::steady_clock::now()); });
    ending.join();
  };
  const auto replaced = fresh.replace(target, base.path() / "case.kept", steps);
  EXPECT_FALSE(waited_out);
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(hc::platform::is_run_ending(replaced.error())) << replaced.error().describe();
  EXPECT_TRUE(TempDir::replacing_stopped());
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(base.path())) left.push_back(entry.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{staged, target}));
  EXPECT_TRUE(fs::exists(target / "old"));
  EXPECT_FALSE(fs::exists(target / "new"));
  EXPECT_TRUE(fs::exists(staged / "new"));
  // With the replace settled, nothing holds the lock.
  EXPECT_TRUE(TempDir::stop_replacing(std::chrono::steady_clock::now()));
}

TEST(RemoveTree, RemovesNestedDirectoriesAndReadOnlyFiles) {
  auto dir = hc::platform::TempDir::create("remove-tree-");
  ASSERT_TRUE(dir.ok());
  const fs::path root = dir.value().path();
  fs::create_directories(root / "a" / "b" / "c");
  fs::create_directories(root / "d");
  for (const fs::path& file :
       {root / "top", root / "a" / "b" / "mid", root / "a" / "b" / "c" / "deep", root / "d" / "x"}) {
    ASSERT_TRUE(hc::platform::write_file(file, "x").ok()) << file;
  }
  fs::permissions(root / "a" / "b" / "mid",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const Result<void> removed = hc::platform::remove_tree(root);
  EXPECT_TRUE(removed.ok()) << removed.error().describe();
  EXPECT_FALSE(fs::exists(root));
  // A tree that is already gone is no error.
  EXPECT_TRUE(hc::platform::remove_tree(root).ok());
}

// Links of every kind the platform has, each pointing at a directory outside the tree with a
// read-only file in it: the links go, the outside stays exactly as it was.
TEST(RemoveTree, RemovesLinksAsLinksAndLeavesTheirTargetsAlone) {
  auto outside = hc::platform::TempDir::create("remove-tree-outside-");
  auto inside = hc::platform::TempDir::create("remove-tree-inside-");
  ASSERT_TRUE(outside.ok() && inside.ok());
  const fs::path target = outside.value().path();
  const fs::path kept = target / "kept";
  ASSERT_TRUE(hc::platform::write_file(kept, "still here").ok());
  fs::permissions(kept, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const fs::path root = inside.value().path();
  fs::create_directories(root / "nested");
  std::vector<std::pair<LinkKind, fs::path>> links;
  for (const LinkKind& kind : link_kinds()) {
    for (const fs::path& link : {root / ("top-" + kind.name), root / "nested" / ("deep-" + kind.name)}) {
      if (make_directory_link(kind, link, target)) links.emplace_back(kind, link);
    }
  }
  ASSERT_FALSE(links.empty()) << "this system made no kind of link";
  const bool all_removable =
      std::all_of(links.begin(), links.end(), [](const auto& made) { return made.first.removable; });
  const Result<void> removed = hc::platform::remove_tree(root);
  if (all_removable) {
    EXPECT_TRUE(removed.ok()) << removed.error().describe();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  } else {
    // The system will not remove the link: removal stops there, without entering it.
    EXPECT_FALSE(removed.ok());
    for (const auto& [kind, link] : links) remove_stubborn_link(kind, link);
  }
  auto content = hc::platform::read_file(kept);
  ASSERT_TRUE(content.ok()) << "the link's target lost its file";
  EXPECT_EQ(content.value(), "still here");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::owner_write, fs::perms::none)
      << "removal changed a file outside the tree";
}

// A copy of a home takes its files and directories and never what a link leads to: on POSIX
// a link is made again as a link, on Windows links and junctions are left out. A link back to
// the tree's own root does not make the copy endless.
TEST(CopyTree, CopiesFilesAndDirectoriesAndNeverFollowsALink) {
  using hc::test::on_windows;
  auto outside = hc::platform::TempDir::create("copy-tree-outside-");
  auto inside = hc::platform::TempDir::create("copy-tree-inside-");
  auto into = hc::platform::TempDir::create("copy-tree-into-");
  ASSERT_TRUE(outside.ok() && inside.ok() && into.ok());
  ASSERT_TRUE(hc::platform::write_file(outside.value().path() / "secret", "outside").ok());
  const fs::path root = inside.value().path();
  fs::create_directories(root / "nested" / "empty");
  ASSERT_TRUE(hc::platform::write_file(root / "nested" / "file", std::string("a\0b\xFF", 4)).ok());
  std::vector<fs::path> links;
  for (const LinkKind& kind : link_kinds()) {
    for (const auto& [link, target] : {std::pair{root / ("out-" + kind.name), outside.value().path()},
                                       std::pair{root / "nested" / ("loop-" + kind.name), root}}) {
      if (make_directory_link(kind, link, target)) links.push_back(link.lexically_relative(root));
    }
  }
  ASSERT_FALSE(links.empty()) << "this system made no kind of link";

  const fs::path copy = into.value().path() / "copy";
  const Result<void> copied = hc::platform::copy_tree(root, copy);
  ASSERT_TRUE(copied.ok()) << copied.error().describe();
  EXPECT_EQ(hc::platform::read_file(copy / "nested" / "file").value(), std::string("a\0b\xFF", 4));
  EXPECT_TRUE(fs::is_directory(copy / "nested" / "empty"));
  for (const fs::path& link : links) {
    const fs::file_status status = fs::symlink_status(copy / link);
    if (on_windows) {
      EXPECT_FALSE(fs::exists(status)) << link;
    } else {
      EXPECT_TRUE(fs::is_symlink(status)) << link;
      EXPECT_EQ(fs::read_symlink(copy / link), fs::read_symlink(root / link)) << link;
    }
  }
  // Nothing was read through a link: the walk, which does not enter links, meets no "secret".
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy)) {
    EXPECT_NE(entry.path().filename(), "secret") << entry.path();
  }
  // The target must be new.
  EXPECT_FALSE(hc::platform::copy_tree(root, copy).ok());
}

}  // namespace

namespace {

// A path past the system's limit is named in the error, with what the limit is; other errors
// stay the system's own.
TEST(PathError, NamesAPathTooLongForTheSystem) {
#ifdef _WIN32
  const int too_long_codes[] = {3, 206};  // ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE
  const int not_found = 3;
#else
  const int too_long_codes[] = {ENAMETOOLONG};
  const int not_found = ENOENT;
#endif
  const fs::path long_path = fs::path("base") / std::string(300, 'n') / "file";
  for (const int code : too_long_codes) {
    const hc::platform::SysError error = hc::platform::path_error(code, long_path);
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.kind, "InvalidFilename");
    EXPECT_NE(error.text.find("too long for this system"), std::string::npos) << error.text;
    EXPECT_NE(error.text.find(hc::platform::utf8_of(long_path)), std::string::npos) << error.text;
  }
  // A short path that is not there is just not there.
  const hc::platform::SysError plain = hc::platform::path_error(not_found, "base/file");
  EXPECT_EQ(plain.describe(), hc::platform::error_from_code(not_found).describe());
}

// Windows' "path not found" is the path's length only past the limit and with long paths off.
TEST(PathError, WindowsSaysTooLongOnlyPastTheLimitWithLongPathsOff) {
  struct Row {
    int code;
    std::size_t length;
    bool long_paths;
    bool too_long;
  };
  const Row rows[] = {
      {3, 300, false, true},   {3, 300, true, false},  {206, 300, false, true}, {206, 300, true, false},
      {123, 248, false, true}, {3, 247, false, false}, {2, 300, false, false},  {5, 300, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hc::platform::is_windows_path_too_long(row.code, row.length, row.long_paths), row.too_long)
        << row.code << " " << row.length << " " << row.long_paths;
  }
}

}  // namespace
