// The kept case of each thread: a plain pointer, as with capture (see print.hpp).
#include "case_api/kept_case.hpp"

#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"

namespace hc::case_api {
namespace {

thread_local KeptCase* current = nullptr;

}  // namespace

// Counts up before use, so the first run gets 1. The number keeps repeated commands apart: a
// second run of "a/b" gets "runs/2-a_b".
std::filesystem::path KeptCase::next_run_dir(std::string_view command) {
  ++runs_;
  return dir_ / "runs" / platform::path_from_utf8(std::to_string(runs_) + "-" + directory_name_for(command));
}

void KeptCase::keep_home(const std::filesystem::path& home) noexcept {
  try {
    const std::filesystem::path target = dir_ / "home";
    // Removed first, so that files since deleted from the home do not linger in the copy. If
    // removal fails, nothing is copied.
    if (auto removed = platform::remove_tree(target); !removed) {
      note_error("replacing the kept home: " + removed.error().describe());
      return;
    }
    if (auto copied = platform::copy_tree(home, target); !copied) {
      note_error("copying the case home: " + copied.error().describe());
    }
  } catch (...) {
    note_error("copying the case home: out of memory");
  }
}

void KeptCase::note_error(std::string what) noexcept {
  try {
    if (!first_error_) first_error_ = std::move(what);
  } catch (...) {
    // Out of memory for the text: the transcript stays incomplete without a word on why.
  }
}

KeptCase* current_kept_case() { return current; }

// Saves the outer pointer before replacing it, so nested guards must end in reverse order, on the
// thread that made them.
KeptCaseGuard::KeptCaseGuard(KeptCase* kept) : previous_(current) { current = kept; }
KeptCaseGuard::~KeptCaseGuard() { current = previous_; }

std::string directory_name_for(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    // Where char is signed, bytes of 0x80 and up would be negative and pass for control
    // characters; the cast keeps UTF-8 names intact.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  }
  // "." becomes "_.", so the name cannot refer to the directory itself or its parent.
  if (result.empty() || result == "." || result == "..") result.insert(0, "_");
  return result;
}

}  // namespace hc::case_api
