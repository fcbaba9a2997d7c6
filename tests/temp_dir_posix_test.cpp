// temp_dir_test on POSIX: TMPDIR, symbolic links, and removal with one descriptor to spare.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file.hpp"
#include "platform/home_lock.hpp"
#include "tests/directory_access.hpp"
#include "tests/temp_dir_test.hpp"

namespace fs = std::filesystem;

ScopedTemp::ScopedTemp(const std::string& value) {
  const char* old = std::getenv("TMPDIR");
  saved_.emplace_back("TMPDIR", old == nullptr ? std::nullopt : std::optional<std::string>(old));
  setenv("TMPDIR", value.c_str(), 1);
}

ScopedTemp::~ScopedTemp() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::vector<LinkKind> link_kinds() { return {{"symlink", true}}; }

bool make_directory_link(const LinkKind&, const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  EXPECT_FALSE(ec) << link << ": " << ec.message();
  return !ec;
}

void remove_stubborn_link(const LinkKind&, const fs::path&) {}

namespace {

// A directory made to stay where the user put it (a kept case) gets the mode mkdir gives there,
// the umask's; a case home stays 0700 whatever the umask.
TEST(TempDir, ADirectoryMadeToStayGetsTheUmasksModeAndAHomeStaysPrivate) {
  using Access = hc::platform::TempDir::Access;
  auto base = hc::platform::TempDir::create("access-test-");
  ASSERT_TRUE(base.ok()) << base.error().describe();
  const mode_t old = umask(027);
  auto kept = hc::platform::TempDir::create_in(base.value().path(), ".kept-", Access::as_made_there);
  auto home = hc::platform::TempDir::create_in(base.value().path(), "home-", Access::private_to_user);
  umask(old);
  ASSERT_TRUE(kept.ok()) << kept.error().describe();
  ASSERT_TRUE(home.ok()) << home.error().describe();
  EXPECT_EQ(hc::test::directory_access(kept.value().path()), "mode 0750");
  EXPECT_EQ(hc::test::directory_access(home.value().path()), "mode 0700");
  EXPECT_EQ(kept.value().path().filename().string().rfind(".kept-", 0), 0U);
}

// A process out of descriptors must still be able to remove a deep tree: removal that holds
// one per level would need 40 here.
TEST(RemoveTree, NeedsOneFreeDescriptorWhateverTheDepth) {
  auto dir = hc::platform::TempDir::create("remove-tree-deep-");
  ASSERT_TRUE(dir.ok());
  fs::path deepest = dir.value().path();
  for (int level = 0; level < 40; ++level) deepest /= "level";
  fs::create_directories(deepest);
  ASSERT_TRUE(hc::platform::write_file(deepest / "file", "x").ok());

  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd = dup(0); fd >= 0; fd = dup(0)) taken.push_back(fd);
  close(taken.back());
  taken.pop_back();
  const hc::platform::Result<void> removed = hc::platform::remove_tree(dir.value().path());
  for (const int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &old_limit);

  EXPECT_TRUE(removed.ok()) << removed.error().describe();
  EXPECT_FALSE(fs::exists(dir.value().path()));
}

// In a temporary directory others share, anyone may make a "home" of our prefix with a free
// "lock" beside it: the sweep removes only a private directory of this user's, whose lock is
// this user's too, and never goes through a link.
TEST(SweepPosix, NoHomeThatIsNotThisUsersOwnPrivateDirectoryIsRemoved) {
  const auto made = hc::platform::TempDir::create_in(fs::temp_directory_path(), "home-lock-posix-test-",
                                                     hc::platform::TempDir::Access::private_to_user);
  ASSERT_TRUE(made.ok()) << made.error().describe();
  const fs::path base = made.value().path();
  const fs::path outside = base / "outside";
  ASSERT_TRUE(fs::create_directory(outside));
  ASSERT_TRUE(hc::platform::write_file(outside / "precious", "x").ok());
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* home;
    const char* why;
    bool only_as_root;
  };
  const Row rows[] = {
      {"sweep-open", "a directory others may enter", false},
      {"sweep-link", "a link to a directory", false},
      {"sweep-theirs", "another user's directory", true},
      {"sweep-lockx", "a lock another user planted", true},
      {"sweep-mine", "a dead run's home of our own", false},
  };
  for (const Row& row : rows) {
    const fs::path home = base / row.home;
    {
      auto placed = hc::platform::HomeLock::place(base, row.home);
      ASSERT_TRUE(placed.ok() && placed.value().has_value()) << row.why;
    }
    const std::string name = row.home;
    if (name == "sweep-link") {
      fs::create_directory_symlink(outside, home);
      continue;
    }
    ASSERT_TRUE(fs::create_directory(home));
    fs::permissions(home, name == "sweep-open" ? fs::perms::all : fs::perms::owner_all);
    ASSERT_TRUE(hc::platform::write_file(home / "file", "x").ok());
    if (!root) continue;
    if (name == "sweep-theirs") {
      ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    }
    if (name == "sweep-lockx") {
      ASSERT_EQ(::chown((base / (name + ".lock")).c_str(), 65534, 65534), 0);
    }
  }
  EXPECT_TRUE(hc::platform::sweep_stale_homes(base, "sweep-"));
  for (const Row& row : rows) {
    const bool stays = std::string(row.home) != "sweep-mine" && (root || !row.only_as_root);
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(base / row.home, ec).type() != fs::file_type::not_found, stays) << row.why;
  }
  EXPECT_TRUE(fs::exists(outside / "precious"));
}

}  // namespace
