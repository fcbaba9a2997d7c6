// Ownership of a temporary directory; creating and removing it is per platform.
#include "platform/temp_dir.hpp"

namespace hc::platform {

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

}  // namespace hc::platform
