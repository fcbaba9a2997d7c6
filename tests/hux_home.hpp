// The fixture of the stand-in tool's tests: throw-away homes laid out by hand, runs of the tool
// against them, and the spool opened directly, as another writer of the tool's files would.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_api/tool_exe.hpp"
#include "driver/run_tool.hpp"
#include "fixture/spool.hpp"
#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "tests/test_programs.hpp"
#include "tests/test_support.hpp"

namespace hux_test {

namespace fs = std::filesystem;
using hc::driver::ToolOutput;

constexpr std::string_view spool_schema = hc::fixture::kCreateSpoolTable;

inline fs::path path_of(std::string_view utf8) { return hc::platform::path_from_utf8(utf8); }
using hc::platform::utf8_of;

// Whether the file system has metadata for `path`; an error counts as absent.
inline bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  if (auto written = hc::platform::write_file(path, bytes); !written) {
    throw std::runtime_error("writing " + utf8_of(path) + ": " + written.error().describe());
  }
}

inline std::string read_file(const fs::path& path) {
  auto text = hc::platform::read_file(path);
  if (!text) throw std::runtime_error("reading " + utf8_of(path) + ": " + text.error().describe());
  return text.value();
}

using hc::test::count_of;

// Whether `text` is one or more complete lines, each beginning with `prefix`.
inline bool every_line_starts_with(std::string_view text, std::string_view prefix) {
  if (text.empty() || text.back() != '\n') return false;
  for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
    if (text.substr(start, prefix.size()) != prefix) return false;
  }
  return true;
}

// Every file named spool.db under `root`.
inline std::vector<fs::path> spools_under(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "spool.db") found.push_back(entry.path());
  }
  return found;
}

inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A spool database opened directly, as another writer of the tool's files would.
class SpoolDb {
 public:
  explicit SpoolDb(const fs::path& path) {
    if (sqlite3_open_v2(utf8_of(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("opening " + utf8_of(path) + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
    exec(std::string(spool_schema));
  }
  ~SpoolDb() { sqlite3_close(db_); }
  SpoolDb(const SpoolDb&) = delete;
  SpoolDb& operator=(const SpoolDb&) = delete;

  void add(std::string_view from_id, std::string_view body, std::int64_t created_at,
           std::int64_t ttl_seconds) {
    sqlite3_stmt* insert =
        prepare("INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_bind_text64(insert, 1, from_id.data(), from_id.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text64(insert, 2, body.data(), body.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(insert, 3, created_at);
    sqlite3_bind_int64(insert, 4, ttl_seconds);
    const int rc = sqlite3_step(insert);
    sqlite3_finalize(insert);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db_));
  }

  std::int64_t count(std::string_view where) {
    sqlite3_stmt* query = prepare("SELECT COUNT(*) FROM messages WHERE " + std::string(where));
    const int rc = sqlite3_step(query);
    const std::int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
    sqlite3_finalize(query);
    if (rc != SQLITE_ROW) throw std::runtime_error(std::string("count: ") + sqlite3_errmsg(db_));
    return value;
  }

  // The stored rows as "from|body|delivered", in id order.
  std::vector<std::string> rows() {
    sqlite3_stmt* query = prepare("SELECT from_id, body, delivered FROM messages ORDER BY id");
    std::vector<std::string> result;
    while (sqlite3_step(query) == SQLITE_ROW) {
      result.push_back(column(query, 0) + "|" + column(query, 1) + "|" +
                       std::to_string(sqlite3_column_int64(query, 2)));
    }
    sqlite3_finalize(query);
    return result;
  }

 private:
  static std::string column(sqlite3_stmt* query, int index) {
    const auto* text = sqlite3_column_text(query, index);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(query, index));
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error("prepare " + sql + ": " + sqlite3_errmsg(db_));
    }
    return statement;
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error("exec: " + std::string(sqlite3_errmsg(db_)));
    }
  }
  sqlite3* db_ = nullptr;
};

// How a run departs from the plain one.
struct RunVariant {
  // The program: the shipped hux when empty. The test build with fault points is
  // HUX_FAULT_POINTS_EXE.
  fs::path program;
  // Set after the home's variables, replacing any of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // POSIX: runs `/bin/sh -c plumbing program arguments...`, so that "$0" "$@" is the tool's
  // command line and the shell can close or redirect its streams.
  std::optional<std::string> shell_plumbing;
};

// The test build of hux, with fault points.
inline RunVariant fault_build(std::vector<std::pair<std::string, std::string>> environment) {
  return RunVariant{path_of(HUX_FAULT_POINTS_EXE), std::move(environment), std::nullopt};
}

// A throw-away home with the tool's data home in it, and runs of the tool against it.
class HuxHome {
 public:
  HuxHome() : dir_(make_dir()) {}

  const fs::path& home() const { return dir_.path(); }
  fs::path huxery() const { return home() / ".qem" / "huxery"; }
  fs::path perch(std::string_view agent_id) const { return huxery() / path_of(agent_id); }
  fs::path session_cache() const { return huxery() / ".session-cache"; }

  // The perch as the host's side lays it out: inbox, info.json naming the session, ready.
  fs::path add_perch(std::string_view agent_id, std::string_view session_id) const {
    const fs::path dir = perch(agent_id);
    fs::create_directories(dir / "inbox");
    nlohmann::ordered_json info;
    info["hux_id"] = agent_id;
    info["started"] = "12:00:00 PDT";
    info["mode"] = "listen";
    info["pid"] = 77;
    info["session_id"] = session_id;
    info["state"] = "listener";
    write_file(dir / "info.json", info.dump());
    write_file(dir / "ready", "");
    return dir;
  }

  // Runs hux with `arguments`, `input` on its standard input and HUX_SESSION_ID set to
  // `session_env` (set empty when nullopt, which the tool takes as unset).
  ToolOutput run(std::vector<std::string> arguments, std::string input,
                 std::optional<std::string> session_env = std::nullopt,
                 const RunVariant& variant = {}) const {
    hc::driver::ToolRun run;
    run.program = variant.program.empty() ? path_of(hc::tool_exe()) : variant.program;
    run.arguments = std::move(arguments);
    if (variant.shell_plumbing) {
      run.arguments.insert(run.arguments.begin(), {"-c", *variant.shell_plumbing, utf8_of(run.program)});
      run.program = "/bin/sh";
    }
    auto environment = hc::driver::home_environment(home());
    environment.emplace_back("HUX_SESSION_ID", session_env.value_or(""));
    for (auto& entry : environment) {
      const bool replaced = std::any_of(variant.environment.begin(), variant.environment.end(),
                                        [&](const auto& other) { return other.first == entry.first; });
      if (!replaced) run.environment_overrides.push_back(std::move(entry));
    }
    for (const auto& entry : variant.environment) run.environment_overrides.push_back(entry);
    run.input = std::move(input);
    run.spawn_message = "failed to spawn hux";
    run.wait_message = "failed to wait on hux";
    return hc::driver::run_tool(run);
  }

  ToolOutput hook_check(std::string_view session_id, const RunVariant& variant = {}) const {
    return run({"hook-check"}, hc::driver::hook_check_event(session_id), std::string(session_id), variant);
  }
  ToolOutput hook_idle(std::string_view session_id) const {
    return run({"hook-idle"}, hc::driver::hook_idle_event(session_id), std::string(session_id));
  }
  ToolOutput deliver(std::string_view recipient, std::string_view sender, std::string body) const {
    return run({"deliver", std::string(recipient), std::string(sender)}, std::move(body));
  }

 private:
  static hc::platform::TempDir make_dir() {
    auto dir = hc::platform::TempDir::create("hux_test-");
    if (!dir) throw std::runtime_error("temporary directory: " + dir.error().describe());
    return std::move(dir).value();
  }
  hc::platform::TempDir dir_;
};

// The additionalContext of hook-check's output, after checking that the output is the host's
// hook JSON.
inline std::string context_of(const ToolOutput& output, std::string_view event_name = "UserPromptSubmit") {
  const auto json = nlohmann::json::parse(output.stdout_text.view(), nullptr, false);
  EXPECT_TRUE(json.is_object()) << output.stdout_text;
  if (!json.is_object() || !json.contains("hookSpecificOutput")) return {};
  const auto& specific = json["hookSpecificOutput"];
  EXPECT_EQ(specific.value("hookEventName", ""), event_name);
  return specific.value("additionalContext", "");
}

}  // namespace hux_test
