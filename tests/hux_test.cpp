// The stand-in tool hux, run as the host runs it: a child process with a home of its own, an
// event or a message on its input. Each test lays out the perches it needs by hand, so that
// the tool is checked against the file layout itself rather than against our fixture.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_api/tool_exe.hpp"
#include "driver/run_tool.hpp"
#include "fixture/spool.hpp"
#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"

namespace {

namespace fs = std::filesystem;
using hc::driver::ToolOutput;

constexpr std::string_view spool_schema = hc::fixture::kCreateSpoolTable;

fs::path path_of(std::string_view utf8) { return hc::platform::path_from_utf8(utf8); }
using hc::platform::utf8_of;

// Whether the file system has metadata for `path`; an error counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (auto written = hc::platform::write_file(path, bytes); !written) {
    throw std::runtime_error("writing " + utf8_of(path) + ": " + written.error().describe());
  }
}

std::string read_file(const fs::path& path) {
  auto text = hc::platform::read_file(path);
  if (!text) throw std::runtime_error("reading " + utf8_of(path) + ": " + text.error().describe());
  return text.value();
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Whether `text` is one or more complete lines, each beginning with `prefix`.
bool every_line_starts_with(std::string_view text, std::string_view prefix) {
  if (text.empty() || text.back() != '\n') return false;
  for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
    if (text.substr(start, prefix.size()) != prefix) return false;
  }
  return true;
}

// Every file named spool.db under `root`.
std::vector<fs::path> spools_under(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "spool.db") found.push_back(entry.path());
  }
  return found;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A spool database opened directly, as another writer of the tool's files would.
class SpoolDb {
 public:
  explicit SpoolDb(const fs::path& path) {
    if (sqlite3_open_v2(utf8_of(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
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
    sqlite3_stmt* insert = prepare(
        "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)");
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
                 std::optional<std::string> session_env = std::nullopt) const {
    hc::driver::ToolRun run;
    run.program = path_of(hc::tool_exe());
    run.arguments = std::move(arguments);
    run.environment_overrides = hc::driver::home_environment(home());
    run.environment_overrides.emplace_back("HUX_SESSION_ID", session_env.value_or(""));
    run.input = std::move(input);
    run.spawn_message = "failed to spawn hux";
    run.wait_message = "failed to wait on hux";
    return hc::driver::run_tool(run);
  }

  ToolOutput hook_check(std::string_view session_id) const {
    return run({"hook-check"}, hc::driver::hook_check_event(session_id), std::string(session_id));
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
std::string context_of(const ToolOutput& output, std::string_view event_name = "UserPromptSubmit") {
  const auto json = nlohmann::json::parse(output.stdout_text, nullptr, false);
  EXPECT_TRUE(json.is_object()) << output.stdout_text;
  if (!json.is_object() || !json.contains("hookSpecificOutput")) return {};
  const auto& specific = json["hookSpecificOutput"];
  EXPECT_EQ(specific.value("hookEventName", ""), event_name);
  return specific.value("additionalContext", "");
}

TEST(HuxHookCheck, PrintsNothingWhenNothingIsPending) {
  HuxHome home;
  const fs::path perch = home.add_perch("empty-agent", "s-empty");

  const ToolOutput output = home.hook_check("s-empty");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
  EXPECT_FALSE(present(perch / "spool.db")) << "a check must not create the spool";
}

TEST(HuxHookCheck, DeliversPendingRowsOnceAndKeepsThem) {
  HuxHome home;
  const fs::path perch = home.add_perch("msg-agent", "s-msg");
  {
    SpoolDb spool(perch / "spool.db");
    spool.add("friend", "Hello from integration test", 0, 0);
    spool.add("other", "Second message", 0, 0);
  }
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ToolOutput output = home.hook_check("s-msg");

  ASSERT_EQ(output.exit_code, 0) << output.stderr_text;
  for (const std::string_view needle :
       {"hookSpecificOutput", "hux_messages", "Hello from integration test"}) {
    EXPECT_NE(output.stdout_text.find(needle), std::string::npos)
        << needle << " in " << output.stdout_text;
  }
  EXPECT_EQ(context_of(output),
            "<hux_messages>\n"
            "<message from=\"friend\">Hello from integration test</message>\n"
            "<message from=\"other\">Second message</message>\n"
            "</hux_messages>");
  EXPECT_EQ(output.stderr_text, "");
  EXPECT_FALSE(present(perch / ".has-messages"));
  EXPECT_FALSE(present(perch / ".idle-ready"));
  {
    SpoolDb spool(perch / "spool.db");
    EXPECT_EQ(spool.count("delivered = 1"), 2);
    EXPECT_EQ(spool.count("delivered = 0"), 0);
  }

  const ToolOutput again = home.hook_check("s-msg");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.stdout_text, "") << "delivered rows must not be handed over twice";
}

TEST(HuxHookCheck, EscapesMessagesAndNamesTheHostsEvent) {
  HuxHome home;
  const fs::path perch = home.add_perch("esc-agent", "s-esc");
  {
    SpoolDb spool(perch / "spool.db");
    spool.add("a\"b", "x < y & \"q\" 'z' >\nline two \\ \xC3\xA9", 0, 0);
  }

  const ToolOutput output =
      home.run({"hook-check"}, R"({"session_id":"s-esc","hook_event_name":"PostToolUse"})");

  ASSERT_EQ(output.exit_code, 0) << output.stderr_text;
  EXPECT_EQ(context_of(output, "PostToolUse"),
            "<hux_messages>\n"
            "<message from=\"a&quot;b\">x &lt; y &amp; &quot;q&quot; &apos;z&apos; &gt;\n"
            "line two \\ \xC3\xA9</message>\n"
            "</hux_messages>");
  EXPECT_EQ(count_of(output.stdout_text, "\n"), 1u) << "one line of JSON: " << output.stdout_text;
  EXPECT_EQ(output.stdout_text.find('\r'), std::string::npos) << "a line feed alone ends it";
}

TEST(HuxHookCheck, SkipsExpiredMessagesAndLeavesThemUndelivered) {
  struct Row {
    const char* body;
    std::int64_t created_at;
    std::int64_t ttl_seconds;
    bool deliverable;
  };
  const std::int64_t now = now_seconds();
  const Row rows[] = {
      {"no lifetime, created at 0", 0, 0, true},
      {"lifetime not over", now, 3600, true},
      {"lifetime over", now - 100, 10, false},
      {"lifetime over long ago", 0, 5, false},
  };
  HuxHome home;
  const fs::path perch = home.add_perch("ttl-agent", "s-ttl");
  {
    SpoolDb spool(perch / "spool.db");
    for (const Row& row : rows) spool.add("friend", row.body, row.created_at, row.ttl_seconds);
  }

  const ToolOutput output = home.hook_check("s-ttl");

  ASSERT_EQ(output.exit_code, 0) << output.stderr_text;
  for (const Row& row : rows) {
    const std::string tagged = std::string(">") + row.body + "<";
    EXPECT_EQ(count_of(output.stdout_text, tagged), row.deliverable ? 1u : 0u) << row.body;
  }
  SpoolDb spool(perch / "spool.db");
  EXPECT_EQ(spool.count("delivered = 1"), 2);
  EXPECT_EQ(spool.count("delivered = 0"), 2);
}

TEST(HuxSessionCache, RecordsSessionAndAgentAndCorrectsAStaleEntry) {
  HuxHome home;
  home.add_perch("cache-agent", "s-cache");
  home.add_perch("other-agent", "s-other");
  ASSERT_FALSE(present(home.session_cache()));

  ASSERT_EQ(home.hook_check("s-cache").exit_code, 0);

  ASSERT_TRUE(present(home.session_cache()));
  const auto cache = nlohmann::json::parse(read_file(home.session_cache()));
  EXPECT_EQ(cache, nlohmann::json({{"s-cache", "cache-agent"}}));

  // A cache that names the wrong agent is checked against info.json and not believed.
  write_file(home.session_cache(), R"({"s-cache":"other-agent"})");
  ASSERT_EQ(home.hook_idle("s-cache").exit_code, 0);
  EXPECT_TRUE(present(home.perch("cache-agent") / ".idle-ready"));
  EXPECT_FALSE(present(home.perch("other-agent") / ".idle-ready"));
  EXPECT_EQ(nlohmann::json::parse(read_file(home.session_cache())),
            nlohmann::json({{"s-cache", "cache-agent"}}));

  // Another session keeps the first one's entry.
  ASSERT_EQ(home.hook_check("s-other").exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(read_file(home.session_cache())),
            nlohmann::json({{"s-cache", "cache-agent"}, {"s-other", "other-agent"}}));
}

TEST(HuxHooks, TakeTheSessionFromTheEventElseFromTheEnvironment) {
  struct Source {
    const char* name;
    std::string input;
    std::optional<std::string> session_env;
  };
  const Source sources[] = {
      {"event only", R"({"session_id":"s-a"})", std::nullopt},
      {"environment only, empty input", "", "s-a"},
      {"environment only, event without session", R"({"hook_event_name":"Stop"})", "s-a"},
      {"event wins over environment", R"({"session_id":"s-a"})", "s-b"},
  };
  for (const Source& source : sources) {
    HuxHome home;
    const fs::path a = home.add_perch("agent-a", "s-a");
    const fs::path b = home.add_perch("agent-b", "s-b");

    const ToolOutput output = home.run({"hook-idle"}, source.input, source.session_env);

    EXPECT_EQ(output.exit_code, 0) << source.name;
    EXPECT_EQ(output.stderr_text, "") << source.name;
    EXPECT_TRUE(present(a / ".idle-ready")) << source.name;
    EXPECT_FALSE(present(b / ".idle-ready")) << source.name;
  }
}

TEST(HuxHooks, ExitZeroWithAOneLineComplaintWhenTheyCannotAct) {
  struct Situation {
    const char* name;
    std::string input;
    std::optional<std::string> session_env;
  };
  const Situation situations[] = {
      {"input is not JSON", "this is not json", std::nullopt},
      {"input is a JSON array", "[1,2]", std::nullopt},
      {"session_id is not a string", R"({"session_id":5})", std::nullopt},
      {"truncated JSON", R"({"session_id":"s-kn)", std::nullopt},
      {"no session anywhere", "", std::nullopt},
      {"unknown session", R"({"session_id":"s-unknown"})", std::nullopt},
      {"unknown session from the environment", "", "s-unknown"},
  };
  for (const char* command : {"hook-check", "hook-idle"}) {
    for (const Situation& situation : situations) {
      HuxHome home;
      const fs::path perch = home.add_perch("known-agent", "s-known");

      const ToolOutput output = home.run({command}, situation.input, situation.session_env);

      const std::string where = std::string(command) + ", " + situation.name;
      EXPECT_EQ(output.exit_code, 0) << where;
      EXPECT_EQ(output.stdout_text, "") << where;
      EXPECT_TRUE(every_line_starts_with(output.stderr_text, std::string("hux ") + command + ": "))
          << where << ": " << output.stderr_text;
      EXPECT_FALSE(present(perch / ".idle-ready")) << where;
    }
  }
}

TEST(HuxHooks, BadInputStillServesTheSessionFromTheEnvironment) {
  HuxHome home;
  const fs::path perch = home.add_perch("env-agent", "s-env");

  const ToolOutput output = home.run({"hook-idle"}, "not json at all", "s-env");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(count_of(output.stderr_text, "\n"), 1u) << output.stderr_text;
  EXPECT_TRUE(present(perch / ".idle-ready"));
}

TEST(HuxHookCheck, ADamagedSpoolIsReportedAndLeavesTheSentinel) {
  HuxHome home;
  const fs::path perch = home.add_perch("broken-agent", "s-broken");
  write_file(perch / "spool.db", std::string(2048, 'x'));
  write_file(perch / ".has-messages", "");

  const ToolOutput output = home.hook_check("s-broken");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_TRUE(every_line_starts_with(output.stderr_text, "hux hook-check: ")) << output.stderr_text;
  EXPECT_EQ(count_of(output.stderr_text, "\n"), 1u) << output.stderr_text;
  EXPECT_TRUE(present(perch / ".has-messages")) << "whatever waits in the spool still waits";
}

TEST(HuxHookIdle, MarksIdlePrintsNothingAndLeavesMessagesWaiting) {
  HuxHome home;
  const fs::path perch = home.add_perch("idle-agent", "s-idle");
  const fs::path message = perch / "inbox" / "1700000000000000000-99999.msg";
  const std::string content = "__REPLY_TO__:late-sender\nLate message for idle drain";
  write_file(message, content);
  {
    SpoolDb spool(perch / "spool.db");
    spool.add("friend", "still pending", 0, 0);
  }

  const ToolOutput output = home.hook_idle("s-idle");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
  EXPECT_TRUE(present(perch / ".idle-ready"));
  EXPECT_EQ(read_file(message), content);
  std::vector<fs::path> inbox(fs::directory_iterator(perch / "inbox"), fs::directory_iterator());
  EXPECT_EQ(inbox.size(), 1u);
  EXPECT_EQ(SpoolDb(perch / "spool.db").count("delivered = 0"), 1);

  // A second run finds the marker already there.
  EXPECT_EQ(home.hook_idle("s-idle").exit_code, 0);
  EXPECT_TRUE(present(perch / ".idle-ready"));
}

TEST(HuxDeliver, MessageTravelsThroughHookCheckOnlyOnce) {
  HuxHome home;
  const fs::path perch = home.add_perch("chain-agent", "s-chain");

  const ToolOutput delivered = home.deliver("chain-agent", "test-sender", "Chain test message\n");
  ASSERT_EQ(delivered.exit_code, 0) << delivered.stderr_text;
  EXPECT_EQ(delivered.stdout_text, "");
  EXPECT_TRUE(present(perch / ".has-messages"));

  const ToolOutput checked = home.hook_check("s-chain");
  ASSERT_EQ(checked.exit_code, 0);
  EXPECT_NE(context_of(checked).find("<message from=\"test-sender\">Chain test message</message>"),
            std::string::npos)
      << checked.stdout_text;
  EXPECT_FALSE(present(perch / ".has-messages"));
  EXPECT_FALSE(present(perch / ".idle-ready"));

  const ToolOutput idle = home.hook_idle("s-chain");
  EXPECT_EQ(idle.exit_code, 0);
  EXPECT_EQ(idle.stdout_text.find("Chain test message"), std::string::npos);
  EXPECT_TRUE(present(perch / ".idle-ready"));
}

TEST(HuxDeliver, DropsOneTrailingLineEndAndNothingElse) {
  struct Body {
    const char* input;
    const char* stored;
  };
  const Body bodies[] = {
      {"plain\n", "plain"},
      {"windows\r\n", "windows"},
      {"no line end", "no line end"},
      {"two\n\n", "two\n"},
      {"  inner\nlines  \n", "  inner\nlines  "},
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9"},
      // Bytes a text-mode reader would change: an inner CR LF and a Ctrl-Z.
      {"a\r\nb\n", "a\r\nb"},
      {"x\x1Ay\n", "x\x1Ay"},
  };
  HuxHome home;
  const fs::path perch = home.add_perch("body-agent", "s-body");
  std::vector<std::string> expected;
  for (const Body& body : bodies) {
    const ToolOutput output = home.deliver("body-agent", "me", body.input);
    EXPECT_EQ(output.exit_code, 0) << body.input << ": " << output.stderr_text;
    expected.push_back(std::string("me|") + body.stored + "|0");
  }
  EXPECT_EQ(SpoolDb(perch / "spool.db").rows(), expected);
}

TEST(HuxDeliver, RefusesWhatItCannotQueue) {
  struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::string body;
    int exit_code;
    const char* mentions;
  };
  const Refusal refusals[] = {
      {"unknown agent", {"deliver", "nobody", "s"}, "hi\n", 1, "nobody"},
      {"path up and out", {"deliver", "../x", "s"}, "hi\n", 1, "../x"},
      {"path into a perch", {"deliver", "real-agent/inbox", "s"}, "hi\n", 1, "real-agent/inbox"},
      {"backslash", {"deliver", "a\\b", "s"}, "hi\n", 1, "a\\b"},
      {"dot", {"deliver", ".", "s"}, "hi\n", 1, "\".\""},
      {"dot dot", {"deliver", "..", "s"}, "hi\n", 1, "\"..\""},
      {"empty recipient", {"deliver", "", "s"}, "hi\n", 1, "\"\""},
      {"empty sender", {"deliver", "real-agent", ""}, "hi\n", 1, "sender"},
      {"empty body", {"deliver", "real-agent", "s"}, "", 1, "message"},
      {"body of a lone line end", {"deliver", "real-agent", "s"}, "\n", 1, "message"},
      {"body not UTF-8", {"deliver", "real-agent", "s"}, "caf\xE9\n", 1, "UTF-8"},
      {"sender missing", {"deliver", "real-agent"}, "hi\n", 2, "<recipient-agent-id> <sender>"},
  };
  for (const Refusal& refusal : refusals) {
    HuxHome home;
    const fs::path perch = home.add_perch("real-agent", "s-real");
    fs::create_directories(home.huxery() / ".." / "x");

    const ToolOutput output = home.run(refusal.arguments, refusal.body);

    EXPECT_EQ(output.exit_code, refusal.exit_code) << refusal.name;
    EXPECT_TRUE(every_line_starts_with(output.stderr_text, "hux deliver: "))
        << refusal.name << ": " << output.stderr_text;
    EXPECT_NE(output.stderr_text.find(refusal.mentions), std::string::npos)
        << refusal.name << ": " << output.stderr_text;
    EXPECT_EQ(spools_under(home.home()), std::vector<fs::path>{}) << refusal.name;
    EXPECT_FALSE(present(perch / ".has-messages")) << refusal.name;
  }
}

TEST(HuxCommandLine, UsageForNoOrUnknownCommand) {
  HuxHome home;
  for (const auto& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"hook-chek"}}) {
    const ToolOutput output = home.run(arguments, "");
    EXPECT_EQ(output.exit_code, 2);
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_NE(output.stderr_text.find("usage: hux <command>"), std::string::npos)
        << output.stderr_text;
  }
  const ToolOutput help = home.run({"help"}, "");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.stdout_text.find("deliver <agent-id> <sender>"), std::string::npos);
}

// deliver and hook-check on one perch at the same time: the sentinel is cleared before the
// spool is read and set after a row is added, and the spool hands each row to one taker.
TEST(HuxConcurrency, RacingDeliversAndChecksHandOverEveryMessageExactlyOnce) {
  constexpr int delivers_per_sender = 6;
  constexpr int senders = 3;
  constexpr int checkers = 2;
  HuxHome home;
  const fs::path perch = home.add_perch("race-agent", "s-race");

  std::mutex mutex;
  std::vector<std::string> outputs;
  std::vector<std::string> problems;
  std::atomic<int> senders_running{senders};
  auto guarded = [&](auto body) {
    return [&, body] {
      try {
        body();
      } catch (const std::exception& error) {
        const std::lock_guard lock(mutex);
        problems.emplace_back(error.what());
      }
    };
  };

  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back(guarded([&, sender] {
      for (int i = 0; i < delivers_per_sender; ++i) {
        const std::string body =
            "message " + std::to_string(sender) + "-" + std::to_string(i) + " end\n";
        const ToolOutput output =
            home.deliver("race-agent", "sender-" + std::to_string(sender), body);
        if (output.exit_code != 0) {
          const std::lock_guard lock(mutex);
          problems.push_back("deliver failed: " + output.stderr_text);
        }
      }
      --senders_running;
    }));
  }
  for (int checker = 0; checker < checkers; ++checker) {
    threads.emplace_back(guarded([&] {
      // Checks go on while any sender still sends; there is no pause between them.
      while (senders_running.load() > 0) {
        ToolOutput output = home.hook_check("s-race");
        const std::lock_guard lock(mutex);
        if (output.exit_code != 0 || !output.stderr_text.empty()) {
          problems.push_back("hook-check: " + output.stderr_text);
        }
        outputs.push_back(std::move(output.stdout_text));
      }
    }));
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(problems, std::vector<std::string>{});

  // Whatever landed after the last racing check.
  const bool sentinel_before_last_check = present(perch / ".has-messages");
  const ToolOutput last = home.hook_check("s-race");
  ASSERT_EQ(last.exit_code, 0) << last.stderr_text;
  outputs.push_back(last.stdout_text);

  std::size_t total = 0;
  for (int sender = 0; sender < senders; ++sender) {
    for (int i = 0; i < delivers_per_sender; ++i) {
      const std::string tagged =
          ">message " + std::to_string(sender) + "-" + std::to_string(i) + " end<";
      std::size_t seen = 0;
      for (const auto& output : outputs) seen += count_of(output, tagged);
      EXPECT_EQ(seen, 1u) << tagged;
      total += seen;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(senders * delivers_per_sender));
  if (!last.stdout_text.empty()) {
    EXPECT_TRUE(sentinel_before_last_check) << "messages waited without .has-messages";
  }
  EXPECT_FALSE(present(perch / ".has-messages"));
  SpoolDb spool(perch / "spool.db");
  EXPECT_EQ(spool.count("delivered = 0"), 0);
  EXPECT_EQ(spool.count("delivered = 1"), senders * delivers_per_sender);
}

}  // namespace
