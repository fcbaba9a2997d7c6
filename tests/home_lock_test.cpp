// Home locks: which entries are locks of a prefix, and the sweep that removes the homes whose
// run is gone and never one whose run lives.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/home_lock.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "tests/temp_dir_test.hpp"

namespace {

namespace fs = std::filesystem;
using hc::platform::HomeLock;
using hc::platform::TempDir;

constexpr char kPrefix[] = "sweep-";

TEST(HomeLock, OnlyALockOrANewLockOfAHomeOfThePrefixIsOne) {
  struct Row {
    const char* name;
    bool is_lock;
    bool is_new;
    const char* home;
  };
  // clang-format off
  const Row rows[] = {
      {"sweep-aB3xY9.lock", true, false, "sweep-aB3xY9"},
      {"sweep-0123456789abcdef.lock", true, false, "sweep-0123456789abcdef"},
      {"sweep-aB3xY9.lock.new", true, true, "sweep-aB3xY9"},
      {"sweep-aB3xY9", false, false, nullptr},           // a home
      {"sweep-.lock", false, false, nullptr},            // no unique part
      {"sweep-a.b.lock", false, false, nullptr},         // not ours: a dot inside
      {"sweep-a-b.lock", false, false, nullptr},
      {"sweep-aB3xY9.lock.old", false, false, nullptr},
      {"sweep-aB3xY9.LOCK", false, false, nullptr},
      {"sweep-aB3xY9.locked", false, false, nullptr},
      {"sweep-\xC3\xA9.lock", false, false, nullptr},
      {"sweep-012345678901234567890123456789012.lock", false, false, nullptr},  // 33 long
      {"other-aB3xY9.lock", false, false, nullptr},
      {"xsweep-aB3xY9.lock", false, false, nullptr},
  };
  // clang-format on
  for (const Row& row : rows) {
    const auto entry = hc::platform::lock_entry(row.name, kPrefix);
    ASSERT_EQ(entry.has_value(), row.is_lock) << row.name;
    if (!entry) continue;
    EXPECT_EQ(entry->is_new, row.is_new) << row.name;
    EXPECT_EQ(entry->home, row.home) << row.name;
  }
  EXPECT_FALSE(hc::platform::lock_entry("x.lock", "").has_value());
}

// A directory of the test's own to sweep, and what is in it.
class Sweep : public ::testing::Test {
 protected:
  fs::path base() const { return dir_.path(); }
  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(base()))
      names.insert(hc::platform::utf8_of(entry.path().filename()));
    return names;
  }
  // A home with a file in it and its lock, as a run leaves them that was killed: the lock file
  // stays, and no one holds it any more.
  void dead_runs_home(const std::string& name) const {
    {
      auto placed = HomeLock::place(base(), name);
      ASSERT_TRUE(placed.ok() && placed.value().has_value()) << name;
    }
    // Private, as create() makes a home.
    ASSERT_TRUE(fs::create_directory(base() / name));
    fs::permissions(base() / name, fs::perms::owner_all);
    ASSERT_TRUE(fs::create_directories(base() / name / ".claude"));
    ASSERT_TRUE(hc::platform::write_file(base() / name / ".claude" / "settings.json", "{}").ok());
  }
  void plain_file(const std::string& name) const {
    ASSERT_TRUE(hc::platform::write_file(base() / name, "").ok());
  }

 private:
  TempDir dir_ =
      TempDir::create_in(fs::temp_directory_path(), "home-lock-test-", TempDir::Access::private_to_user)
          .value();
};

// Every kind of entry side by side: what is gone is exactly what no living run holds.
TEST_F(Sweep, RemovesTheHomesOfFreeLocksAndNothingElse) {
  std::optional<TempDir> live;
  {
    const ScopedTemp scoped(hc::platform::utf8_of(base()));
    auto made = TempDir::create(kPrefix);
    ASSERT_TRUE(made.ok()) << made.error().describe();
    live.emplace(std::move(made).value());
  }
  const std::string live_name = hc::platform::utf8_of(live->path().filename());
  ASSERT_TRUE(hc::platform::write_file(live->path() / "file", "x").ok());
  dead_runs_home("sweep-dead01");
  plain_file("sweep-nohome.lock");      // a run killed after its lock and before its home
  plain_file("sweep-making.lock.new");  // killed while making its lock; the home is not its
  ASSERT_TRUE(fs::create_directory(base() / "sweep-making"));
  ASSERT_TRUE(fs::create_directory(base() / "sweep-nolock"));  // a home without a lock
  ASSERT_TRUE(fs::create_directory(base() / "sweep-a.b"));     // names that are not ours
  plain_file("sweep-a.b.lock");
  ASSERT_TRUE(fs::create_directory(base() / "other-dead02"));
  plain_file("other-dead02.lock");

  EXPECT_TRUE(hc::platform::sweep_stale_homes(base(), kPrefix));
  const std::set<std::string> expected = {"sweep-making",   "sweep-nolock",     "sweep-a.b",
                                          "sweep-a.b.lock", "other-dead02",     "other-dead02.lock",
                                          live_name,        live_name + ".lock"};
  EXPECT_EQ(left(), expected);
  EXPECT_TRUE(fs::exists(live->path() / "file"));

  // Its owner removes it with its lock, and a normal end leaves nothing of its own.
  live.reset();
  EXPECT_EQ(left().count(live_name), 0U);
  EXPECT_EQ(left().count(live_name + ".lock"), 0U);
}

// The first home of a prefix sweeps the temporary directory before it is made; a home of that
// prefix that dies later is left to the next process.
TEST_F(Sweep, TheFirstHomeOfAPrefixSweepsOnce) {
  const ScopedTemp scoped(hc::platform::utf8_of(base()));
  dead_runs_home("sweep-first1");
  const fs::path made = TempDir::create(kPrefix).value().path();
  EXPECT_EQ(left(), std::set<std::string>{});
  dead_runs_home("sweep-later1");
  EXPECT_FALSE(fs::exists(made));
  const fs::path again = TempDir::create(kPrefix).value().path();
  EXPECT_EQ(left(), (std::set<std::string>{"sweep-later1", "sweep-later1.lock"}));
}

// A lock held anywhere, by this process too, keeps its home: the lock belongs to the open
// file, not to the process.
TEST_F(Sweep, AHeldLockIsNeverTakenAndAFreedOneIs) {
  auto placed = HomeLock::place(base(), "sweep-held01");
  ASSERT_TRUE(placed.ok() && placed.value().has_value());
  ASSERT_TRUE(fs::create_directory(base() / "sweep-held01"));
  fs::permissions(base() / "sweep-held01", fs::perms::owner_all);
  EXPECT_FALSE(HomeLock::take_free(base() / "sweep-held01.lock").has_value());
  EXPECT_TRUE(hc::platform::sweep_stale_homes(base(), kPrefix));
  EXPECT_EQ(left(), (std::set<std::string>{"sweep-held01", "sweep-held01.lock"}));
  placed.value().reset();
  EXPECT_TRUE(hc::platform::sweep_stale_homes(base(), kPrefix));
  EXPECT_EQ(left(), std::set<std::string>{});
}

// A name that is taken, by a lock or (on POSIX, where a lock is made under a name of its own
// first) by a lock being made, is refused rather than replaced.
TEST_F(Sweep, PlacingALockNeverReplacesOne) {
#ifdef _WIN32
  const std::vector<const char*> names = {"sweep-taken1.lock"};
#else
  const std::vector<const char*> names = {"sweep-taken1.lock", "sweep-taken1.lock.new"};
#endif
  for (const char* taken : names) {
    plain_file(taken);
    auto placed = HomeLock::place(base(), "sweep-taken1");
    ASSERT_TRUE(placed.ok()) << taken << ": " << placed.error().describe();
    EXPECT_FALSE(placed.value().has_value()) << taken;
    EXPECT_EQ(left(), std::set<std::string>{taken});
    fs::remove(base() / taken);
  }
}

// The sweep ends when its budget is spent, here by a clock that jumps at its second look:
// what it has not reached stays for the next run.
TEST_F(Sweep, StopsWhenItsBudgetIsSpent) {
  dead_runs_home("sweep-dead03");
  int looks = 0;
  const auto start = std::chrono::steady_clock::now();
  hc::platform::SweepBounds bounds;
  bounds.budget = std::chrono::milliseconds(100);
  bounds.now = [&] { return ++looks < 2 ? start : start + std::chrono::seconds(1); };
  EXPECT_FALSE(hc::platform::sweep_stale_homes(base(), kPrefix, bounds));
  EXPECT_EQ(left(), (std::set<std::string>{"sweep-dead03", "sweep-dead03.lock"}));
}

}  // namespace
