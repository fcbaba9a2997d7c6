// temp_dir_test on Windows: TMP and TEMP, junctions and directory symbolic links made by a
// separate program, as a tool would leave them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.hpp"
#include "platform/utf8_path.hpp"
#include "tests/temp_dir_test.hpp"
#include "tests/test_programs.hpp"

namespace fs = std::filesystem;

ScopedTemp::ScopedTemp(const std::string& value) {
  for (const char* name : {"TMP", "TEMP"}) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    _putenv_s(name, value.c_str());
  }
}

ScopedTemp::~ScopedTemp() {
  for (const auto& [name, value] : saved_) _putenv_s(name.c_str(), value ? value->c_str() : "");
}

// Windows makes the first two (a symbolic link needs the privilege or developer mode); wine 8
// only the last, which no Windows call can remove there.
std::vector<LinkKind> link_kinds() {
  return {{"junction", true}, {"symlink", true}, {"unix-symlink", false}};
}

namespace {

bool run_link_maker(const std::string& kind, const fs::path& link, const std::string& target) {
  auto child = hc::platform::Child::start({LINK_MAKER, {kind, hc::platform::utf8_of(link), target}, {}});
  EXPECT_TRUE(child.ok()) << child.error().describe();
  if (!child.ok()) return false;
  const auto output = child.value().drain();
  const auto status = child.value().wait();
  return output.ok() && status.ok() && status.value() == 0;
}

}  // namespace

bool make_directory_link(const LinkKind& kind, const fs::path& link, const fs::path& target) {
  return run_link_maker(kind.name, link, hc::platform::utf8_of(target));
}

void remove_stubborn_link(const LinkKind& kind, const fs::path& link) {
  if (!kind.removable) {
    EXPECT_TRUE(run_link_maker("unix-remove", link, "-")) << link;
  }
}
