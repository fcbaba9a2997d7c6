// What temp_dir_test needs per platform: setting the temporary directory for a while, and
// making links to directories the way a tool might.
#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/temp_dir.hpp"

// A removal error that passes with waiting (a file held open) and one that does not, as the
// system gives them.
#ifdef _WIN32
constexpr int kPassingRemovalError = 32;  // ERROR_SHARING_VIOLATION
constexpr int kLastingRemovalError = 2;   // ERROR_FILE_NOT_FOUND
#else
constexpr int kPassingRemovalError = EMFILE;
constexpr int kLastingRemovalError = EACCES;
#endif

// Points the process's temporary directory at `value` until it goes out of scope.
class ScopedTemp {
 public:
  explicit ScopedTemp(const std::string& value);
  ~ScopedTemp();
  ScopedTemp(const ScopedTemp&) = delete;
  ScopedTemp& operator=(const ScopedTemp&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct LinkKind {
  std::string name;
  bool removable;  // whether the system lets a program remove this link as a link
};
// Every kind of link to a directory the platform might offer.
std::vector<LinkKind> link_kinds();
// Makes a link of `kind` at `link` pointing at `target`; false when this system cannot.
bool make_directory_link(const LinkKind& kind, const std::filesystem::path& link,
                         const std::filesystem::path& target);
// Removes a link removal could not remove (see LinkKind::removable) by other means.
void remove_stubborn_link(const LinkKind& kind, const std::filesystem::path& link);
