// temp_dir_test on Windows: TMP and TEMP, junctions and directory symbolic links made by a
// separate program, as a tool would leave them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.hpp"
#include "platform/utf8_path.hpp"
#include "tests/temp_dir_test.hpp"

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

std::vector<LinkKind> link_kinds() { return {{"junction"}, {"symlink"}}; }

void make_directory_link(const LinkKind& kind, const fs::path& link, const fs::path& target) {
  auto child = hc::platform::Child::start(
      {LINK_MAKER, {kind.name, hc::platform::utf8_of(link), hc::platform::utf8_of(target)}, {}});
  ASSERT_TRUE(child.ok()) << child.error().describe();
  const auto output = child.value().drain();
  const auto status = child.value().wait();
  ASSERT_TRUE(output.ok() && status.ok());
  ASSERT_EQ(status.value(), 0) << output.value().err;
}
