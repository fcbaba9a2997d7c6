// Temporary directories: absolute names, removal that never leaves the tree, and the retry
// that waits out a file another program still holds.
#include "tests/temp_dir_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/home_lock.hpp"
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

// Why a rename failed decides whether it is tried again: waiting passes a held file, never a
// name another program took, nor a missing directory.
TEST(RenameDirectory, EachErrorIsMetByWhatItMeans) {
  using hc::platform::RenameError;
  // clang-format off
#ifdef _WIN32
  const std::vector<std::pair<int, RenameError>> rows = {
      {5, RenameError::passing},  {32, RenameError::passing},     {33, RenameError::passing},
      {80, RenameError::target_taken}, {183, RenameError::target_taken},
      {2, RenameError::final},    {3, RenameError::final},        {17, RenameError::final},
      {145, RenameError::final},  {206, RenameError::final}};
#else
  const std::vector<std::pair<int, RenameError>> rows = {
      {EINTR, RenameError::passing},  {EAGAIN, RenameError::passing},      {ENOMEM, RenameError::passing},
      {ENOTEMPTY, RenameError::target_taken}, {EEXIST, RenameError::target_taken},
      {EACCES, RenameError::final},   {ENOENT, RenameError::final},        {EXDEV, RenameError::final},
      {EBUSY, RenameError::final},    {ENOSPC, RenameError::final},        {EMFILE, RenameError::final}};
#endif
  // clang-format on
  for (const auto& [code, expected] : rows)
    EXPECT_EQ(hc::platform::rename_error_kind(code), expected) << code;
  // The run's ending is a kind of its own, whatever the system's code for an interrupted call.
  EXPECT_TRUE(hc::platform::is_run_ending(hc::platform::run_ending_error("ending")));
  EXPECT_FALSE(hc::platform::is_run_ending(hc::platform::error_with_text("Interrupted", "EINTR")));
#ifndef _WIN32
  EXPECT_FALSE(hc::platform::is_run_ending(hc::platform::error_from_code(EINTR)));
#endif
}

// A replace whose renames fail as the system may make them fail (a held earlier copy, a second
// run taking the place, a missing directory, an EINTR), through an injected rename and pauses
// that take no time: the new copy is never lost, the earlier one is in place or named, and
// nothing hidden is left once the replacing directory is released.
TEST(TempDir, AReplaceKeepsEveryCopyWhateverItsRenamesMeet) {
  using hc::platform::SysError;
  using hc::platform::TempDir;
  enum class Move { aside, in, back, beside };
  enum class At { target, beside, staged, gone };
#ifdef _WIN32
  const int held = 32, taken = 183, gone = 3, refused = 19, eintr_code = 4, no_source = 2;
#else
  const int held = EAGAIN, taken = ENOTEMPTY, gone = ENOENT, refused = EACCES, eintr_code = EINTR,
            no_source = ENOENT;
#endif
  using Fault =
      std::function<std::optional<SysError>(Move, int nth, const fs::path& from, const fs::path& to)>;
  const auto error = [](int code) { return std::optional<SysError>(hc::platform::error_from_code(code)); };
  const auto always = [&](Move which, int code) -> Fault {
    return [=](Move move, int, const fs::path&, const fs::path&) {
      return move == which ? error(code) : std::nullopt;
    };
  };
  // Another run keeps the same case between our two moves: its copy is at the target first.
  const auto other_run_first = [](int times) -> Fault {
    return [=](Move move, int nth, const fs::path&, const fs::path& target) -> std::optional<SysError> {
      if (move == Move::in && nth < times && !fs::exists(target)) {
        fs::create_directory(target);
        (void)hc::platform::write_file(target / "other", "x");
      }
      return std::nullopt;
    };
  };
  struct Row {
    const char* name;
    Fault fault;
    bool parent_missing;  // the target's directory is not there
    At new_at;
    std::optional<int> not_in_place;  // the code of why the new copy is not at the target
    bool earlier_left;                // named as not put back
    const char* at_target;            // the file the target holds, nullptr: none
    std::map<Move, int> moves;        // attempts of each move
    std::size_t pauses;
    std::set<std::string> left;  // the base's entries once released; "staged" for its name
  };
  // clang-format off
  const Row rows[] = {
      {"nothing in the way", nullptr, false, At::target, std::nullopt, false, "new",
       {{Move::aside, 1}, {Move::in, 1}}, 0, {"case"}},
      {"the earlier copy held for ever", always(Move::aside, held), false, At::beside, held, false, "old",
       {{Move::aside, 10}, {Move::beside, 1}}, 9, {"case", "case.kept"}},
      {"held, and the new copy cannot go beside", [&](Move move, int, const fs::path&, const fs::path&) {
         return move == Move::aside ? error(held) : move == Move::beside ? error(refused) : std::nullopt; },
       false, At::staged, held, false, "old", {{Move::aside, 10}, {Move::beside, 1}}, 9, {"case", "staged"}},
      {"the move in fails and the earlier copy goes back", always(Move::in, refused), false, At::beside, refused,
       false, "old", {{Move::aside, 1}, {Move::in, 1}, {Move::back, 1}, {Move::beside, 1}}, 0,
       {"case", "case.kept"}},
      {"the move in and the move back fail", [&](Move move, int, const fs::path&, const fs::path&) {
         return move == Move::in || move == Move::back ? error(refused) : std::nullopt; },
       false, At::beside, refused, true, nullptr, {{Move::aside, 1}, {Move::in, 1}, {Move::back, 1}, {Move::beside, 1}},
       0, {"staged.replaced", "case.kept"}},
      {"an interrupted call is no ending", [&](Move move, int nth, const fs::path&, const fs::path&) {
         return move == Move::in && nth == 0 ? error(eintr_code) : std::nullopt; },
#ifdef _WIN32
       false, At::beside, eintr_code, false, "old", {{Move::aside, 1}, {Move::in, 1}, {Move::back, 1}, {Move::beside, 1}},
       0, {"case", "case.kept"}},
#else
       false, At::target, std::nullopt, false, "new", {{Move::aside, 1}, {Move::in, 2}}, 1, {"case"}},
#endif
      {"another run takes the place once", other_run_first(1), false, At::target, std::nullopt, false, "new",
       {{Move::aside, 2}, {Move::in, 2}}, 0, {"case"}},
      {"another run takes the place every time", other_run_first(100), false, At::beside, taken, false, "other",
       {{Move::aside, 4}, {Move::in, 4}, {Move::beside, 1}}, 0, {"case", "case.kept"}},
      {"the new copy went away", [](Move move, int, const fs::path& from, const fs::path&) {
         if (move == Move::in) fs::remove_all(from);
         return std::optional<SysError>(); },
       false, At::gone, no_source, false, "old", {{Move::aside, 1}, {Move::in, 1}, {Move::back, 1}, {Move::beside, 1}},
       0, {"case"}},
      {"the target's directory is missing", nullptr, true, At::beside, gone, false, nullptr,
       {{Move::in, 1}, {Move::beside, 1}}, 0, {"case.kept"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const TempDir base = TempDir::create("replace-rows-").value();
    const fs::path target = row.parent_missing ? base.path() / "missing" / "case" : base.path() / "case";
    const fs::path beside = base.path() / "case.kept";
    if (!row.parent_missing) {
      ASSERT_TRUE(fs::create_directory(target));
      ASSERT_TRUE(hc::platform::write_file(target / "old", "o").ok());
    }
    std::map<Move, int> moves;
    std::size_t pauses = 0;
    fs::path staged;
    std::optional<Result<TempDir::Replaced>> replaced;
    {
      TempDir fresh =
          TempDir::create_in(base.path(), ".case.keeping-", TempDir::Access::as_made_there).value();
      ASSERT_TRUE(hc::platform::write_file(fresh.path() / "new", "n").ok());
      staged = fresh.path();
      TempDir::ReplaceSteps steps;
      steps.pause = [&](milliseconds) { ++pauses; };
      steps.rename = [&](const fs::path& from, const fs::path& to) -> Result<void> {
        const Move move = from == target   ? Move::aside
                          : to == beside   ? Move::beside
                          : from == staged ? Move::in
                                           : Move::back;
        const int nth = moves[move]++;
        if (row.fault) {
          if (auto fault = row.fault(move, nth, from, to)) return *fault;
        }
        return hc::platform::rename_directory(from, to);
      };
      replaced.emplace(fresh.replace(target, beside, steps));
    }
    ASSERT_TRUE(replaced->ok()) << row.name << ": " << replaced->error().describe();
    const TempDir::Replaced& where = replaced->value();
    const fs::path expected_at = row.new_at == At::target   ? target
                                 : row.new_at == At::beside ? beside
                                 : row.new_at == At::staged ? staged
                                                            : fs::path();
    EXPECT_EQ(where.new_at, expected_at) << row.name;
    if (row.new_at != At::gone) {
      EXPECT_TRUE(fs::exists(where.new_at / "new")) << row.name << ": the new copy is lost";
    }
    EXPECT_EQ(where.not_in_place.has_value(), row.not_in_place.has_value()) << row.name;
    if (where.not_in_place && row.not_in_place) {
      EXPECT_EQ(where.not_in_place->code, *row.not_in_place) << row.name;
    }
    EXPECT_EQ(where.earlier_left.has_value(), row.earlier_left) << row.name;
    if (where.earlier_left) {
      EXPECT_TRUE(fs::exists(where.earlier_left->first / "old")) << row.name;
    }
    for (const char* file : {"old", "new", "other"}) {
      const bool expected = row.at_target != nullptr && std::string(row.at_target) == file;
      EXPECT_EQ(fs::exists(target / file), expected) << row.name << ": " << file;
    }
    EXPECT_EQ(moves, row.moves) << row.name;
    EXPECT_EQ(pauses, row.pauses) << row.name;
    std::set<std::string> left;
    const std::string staged_name = staged.filename().string();
    for (const auto& entry : fs::directory_iterator(base.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(staged_name)) name = "staged" + name.substr(staged_name.size());
      left.insert(name);
    }
    EXPECT_EQ(left, row.left) << row.name;
  }
}

// A keep that comes after the ending took the directories moves nothing: the earlier copy
// stays whole where it is, and nothing is made or moved beside it.
TEST(TempDir, AReplaceAfterTheEndingTookTheDirectoriesMovesNothing) {
  using hc::platform::TempDir;
  const TempDir base = TempDir::create("replace-after-ending-").value();
  const fs::path target = base.path() / "case";
  ASSERT_TRUE(fs::create_directory(target));
  ASSERT_TRUE(hc::platform::write_file(target / "old", "o").ok());
  TempDir fresh = TempDir::create_in(base.path(), ".case.keeping-", TempDir::Access::as_made_there).value();
  const fs::path staged = fresh.path();
  const auto taken = TempDir::take_every_temp_dir(std::chrono::steady_clock::now() + std::chrono::minutes(1));
  ASSERT_TRUE(taken.has_value());
  EXPECT_NE(std::find(taken->begin(), taken->end(), staged), taken->end());

  int renames = 0;
  TempDir::ReplaceSteps steps;
  steps.rename = [&](const fs::path& from, const fs::path& to) {
    ++renames;
    return hc::platform::rename_directory(from, to);
  };
  const auto replaced = fresh.replace(target, base.path() / "case.kept", steps);
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(hc::platform::is_run_ending(replaced.error())) << replaced.error().describe();
  EXPECT_EQ(renames, 0);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(base.path())) left.push_back(entry.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{staged, target}));
  EXPECT_TRUE(fs::exists(target / "old"));
  // The ending removes each home with its lock, which stayed held until then.
  for (const fs::path& dir : *taken) {
    fs::path lock = dir;
    lock += ".lock";
    EXPECT_EQ(fs::exists(lock), dir == base.path()) << lock;
    if (dir == base.path()) {
      EXPECT_FALSE(hc::platform::HomeLock::take_free(lock).has_value()) << lock;
    }
    EXPECT_TRUE(TempDir::remove_taken(dir).ok()) << dir;
    EXPECT_FALSE(fs::exists(dir)) << dir;
    EXPECT_FALSE(fs::exists(lock)) << lock;
  }
}

// A rename that does not come back: while it hangs, other homes are made and removed, and an
// ending takes and removes what is listed and goes on. Once the rename returns, the stopped
// replace puts the earlier copy back and removes its own directory itself.
TEST(TempDir, AMoveThatHangsHoldsUpNoOtherHomeNorTheEnding) {
  using hc::platform::TempDir;
  const TempDir base = TempDir::create("replace-hangs-").value();
  const fs::path target = base.path() / "case";
  ASSERT_TRUE(fs::create_directory(target));
  ASSERT_TRUE(hc::platform::write_file(target / "old", "o").ok());
  std::optional<TempDir> other = TempDir::create("replace-hangs-other-").value();
  const fs::path other_path = other->path();
  TempDir fresh = TempDir::create_in(base.path(), ".case.keeping-", TempDir::Access::as_made_there).value();
  const fs::path staged = fresh.path();

  std::promise<void> entered;
  std::promise<void> go_on;
  std::shared_future<void> going_on = go_on.get_future().share();
  TempDir::ReplaceSteps steps;
  steps.rename = [&, first = true](const fs::path& from, const fs::path& to) mutable -> Result<void> {
    if (first) {
      first = false;
      entered.set_value();
      going_on.wait();
    }
    return hc::platform::rename_directory(from, to);
  };
  auto replacing =
      std::async(std::launch::async, [&] { return fresh.replace(target, base.path() / "kept", steps); });
  entered.get_future().wait();

  // A case home made and removed meanwhile; a hang here would be the lock held by the move.
  auto homes = std::async(std::launch::async, [] {
    fs::path path;
    {
      auto made = TempDir::create("replace-hangs-new-");
      if (!made) return false;
      path = made.value().path();
    }
    return !fs::exists(path);
  });
  const bool homes_done = homes.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(homes_done) << "making and removing a home waited for the move";
  if (homes_done) {
    EXPECT_TRUE(homes.get());
  }

  // The ending: the list is had at once, without the directory being moved, and the move is
  // waited for only within the ending's deadline.
  const auto now = std::chrono::steady_clock::now();
  const auto taken = TempDir::take_every_temp_dir(now);
  const bool stop_waited_out = TempDir::stop_replacing(now);
  const bool work_waited_out = TempDir::wait_for_work_under_way(now);
  go_on.set_value();
  const auto replaced = replacing.get();

  ASSERT_TRUE(taken.has_value()) << "the ending waited for the move";
  EXPECT_NE(std::find(taken->begin(), taken->end(), other_path), taken->end());
  EXPECT_EQ(std::find(taken->begin(), taken->end(), staged), taken->end());
  EXPECT_FALSE(stop_waited_out);
  EXPECT_FALSE(work_waited_out);
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(hc::platform::is_run_ending(replaced.error())) << replaced.error().describe();
  EXPECT_TRUE(TempDir::wait_for_work_under_way(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  EXPECT_TRUE(fs::exists(target / "old"));
  EXPECT_FALSE(fs::exists(staged));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(base.path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{target});
  // The ending took the other home; its owner leaves it to the ending.
  other.reset();
  EXPECT_TRUE(fs::exists(other_path));
  for (const fs::path& dir : *taken) EXPECT_TRUE(TempDir::remove_taken(dir).ok()) << dir;
}

// A home's lock guards its name: a home moved off it takes no lock along and leaves none.
TEST(TempDir, AHomeMovedByAReplaceLeavesNoLockBehind) {
  using hc::platform::TempDir;
  const TempDir base =
      TempDir::create_in(fs::temp_directory_path(), "replace-home-", TempDir::Access::private_to_user)
          .value();
  const ScopedTemp scoped(hc::platform::utf8_of(base.path()));
  {
    TempDir home = TempDir::create("home-").value();
    ASSERT_TRUE(hc::platform::write_file(home.path() / "new", "n").ok());
    const auto replaced = home.replace(base.path() / "case", base.path() / "case.kept");
    ASSERT_TRUE(replaced.ok()) << replaced.error().describe();
    EXPECT_EQ(replaced.value().new_at, base.path() / "case");
  }
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(base.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"case"});
  EXPECT_TRUE(fs::exists(base.path() / "case" / "new"));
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
