// The case home, the perch, the spool database and the inbox message file, byte for byte.
// This program is bound to a Windows-style tool path, to show the settings' slashes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "case_api/case_failure.hpp"
#include "fixture/case_home.hpp"
#include "fixture/files.hpp"
#include "fixture/inbox_message.hpp"
#include "fixture/perch.hpp"
#include "fixture/spool.hpp"
#include "platform/file.hpp"
#include "platform/process_info.hpp"
#include "platform/temp_dir.hpp"
#include "tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hc::case_api::CaseFailure;

// A failed read is recorded as a non-fatal failure and gives an empty string, so the caller's own
// comparison fails too and the test still runs to its end.
std::string read(const fs::path& path) {
  auto content = hc::platform::read_file(path);
  EXPECT_TRUE(content.ok()) << path;
  return content ? content.value() : std::string();
}

// The report of the step failure a step ends with, or nothing when it did not fail.
using hc::test::report_of;

TEST(SetupHome, WritesTheHostFilesExactly) {
  const auto home = hc::fixture::setup_home();
  const std::string settings = read(home.path() / ".claude" / "settings.json");
  const std::string expected_path = "C:/Program Files/hux tools/hux.exe";
  EXPECT_EQ(settings, R"({"env":{"HUX":")" + expected_path + R"(","LIVE":")" + expected_path +
                          R"( live"},"hooks":{}})");
  // The fixed text around the two paths is 44 bytes and the path is 34, so the file has 112 bytes.
  EXPECT_EQ(settings.size(), 44 + 2 * expected_path.size());
  EXPECT_EQ(settings.find('\\'), std::string::npos);
  const std::string live = read(home.path() / ".claude" / "LIVE_AGENT_IDS.json");
  EXPECT_EQ(live, R"({"ids":[],"last_used":""})");
  EXPECT_EQ(live.size(), 25U);
  EXPECT_TRUE(home.path().is_absolute());
}

// Both halves carry the path out of the scope that owns the home, because removal can only be seen
// once the owner is destroyed: first by leaving a block, then by a failed check unwinding the
// lambda.
TEST(SetupHome, HomeIsGoneAfterPassingAndFailingCases) {
  fs::path passed;
  {
    const auto home = hc::fixture::setup_home();
    passed = home.path();
    hc::fixture::setup_perch(home.path(), "a", "s");
    // Shows that the home was really there and filled; otherwise its absence after the block would
    // prove nothing.
    ASSERT_TRUE(fs::exists(passed / ".qem" / "huxery" / "a" / "info.json"));
  }
  EXPECT_FALSE(fs::exists(passed));

  fs::path failed;
  const auto report = report_of([&] {
    const auto home = hc::fixture::setup_home();
    failed = home.path();
    hc::case_api::check(false, "the case failed");
  });
  EXPECT_EQ(report, "the case failed");
  // fs::exists is false for an empty path, so without this line a setup_home that failed before
  // the assignment would let the next check pass.
  EXPECT_FALSE(failed.empty());
  EXPECT_FALSE(fs::exists(failed));
}

TEST(SetupHome, EveryHomeIsNew) {
  // Both homes are held at once, so the second cannot just take over a name that the first has
  // given back.
  const auto first = hc::fixture::setup_home();
  const auto second = hc::fixture::setup_home();
  EXPECT_NE(first.path(), second.path());
}

TEST(SetupPerch, LaysOutThePerch) {
  const auto home = hc::fixture::setup_home();
  const fs::path perch = hc::fixture::setup_perch(home.path(), "cache-agent", "test-session-cache-006");
  EXPECT_EQ(perch, home.path() / ".qem" / "huxery" / "cache-agent");
  EXPECT_TRUE(fs::is_directory(perch / "inbox"));
  EXPECT_TRUE(fs::is_empty(perch / "inbox"));
  // file_size throws when the path is absent, so this checks that the file exists as well as that
  // it is empty.
  EXPECT_EQ(fs::file_size(perch / "ready"), 0U);
  const std::string pid = std::to_string(hc::platform::current_process_id());
  EXPECT_EQ(read(perch / "info.json"),
            R"({"hux_id":"cache-agent","started":"12:00:00 PDT","mode":"listen","pid":)" + pid +
                R"(,"session_id":"test-session-cache-006","state":"listener"})");
  // open_spool makes spool.db later, and the Spool tests start from a perch that does not have it
  // yet.
  for (const char* absent : {"spool.db", ".has-messages", ".idle-ready"}) {
    EXPECT_FALSE(fs::exists(perch / absent)) << absent;
  }
  EXPECT_FALSE(fs::exists(perch.parent_path() / ".session-cache"));

  // Twice in one home: succeeds and rewrites both files.
  hc::platform::write_file(perch / "ready", "stale").ok();
  // The same agent name leads to the same directory, where "ready" now holds 5 bytes. The second
  // call must bring it back to 0 bytes and store the new session; keeping files that already exist
  // would fail both checks.
  hc::fixture::setup_perch(home.path(), "cache-agent", "other-session");
  EXPECT_EQ(fs::file_size(perch / "ready"), 0U);
  EXPECT_NE(read(perch / "info.json").find(R"("session_id":"other-session")"), std::string::npos);
}

// The quote in the name gains a backslash, the single backslash in the session is doubled, and the
// real line feed becomes the two characters \n. The process id stays a bare number.
TEST(SetupPerch, EscapesTextInTheDescription) {
  EXPECT_EQ(
      hc::fixture::agent_description("a\"b", "s\\1\n", 77),
      R"({"hux_id":"a\"b","started":"12:00:00 PDT","mode":"listen","pid":77,"session_id":"s\\1\n","state":"listener"})");
}

TEST(SetupPerch, FailsWhereThePerchCannotBeMade) {
  const auto home = hc::fixture::setup_home();
  // A file where the data home's directory must go.
  ASSERT_TRUE(hc::platform::write_file(home.path() / ".qem", "").ok());
  const auto report = report_of([&] { hc::fixture::setup_perch(home.path(), "a", "s"); });
  ASSERT_TRUE(report);
  const auto inbox = (home.path() / ".qem" / "huxery" / "a" / "inbox").u8string();
  // rfind with position 0 is a prefix test: the words after "returned an error: " come from the
  // system and differ between platforms. The path goes through u8string, so the expected text is
  // UTF-8 everywhere.
  EXPECT_EQ(report->rfind("creating the perch's inbox " + std::string(inbox.begin(), inbox.end()) +
                              " returned an error: ",
                          0),
            0U)
      << *report;
}

// Written out here in full, so that a changed space or line break shows. The spool's statements
// are held against the stand-in's behaviour instead (HuxSpoolContract in hux_test.cpp).
TEST(CaseSource, HasTheInboxMessageOfTheTool) {
  EXPECT_EQ(hc::fixture::kInboxMessage, "__REPLY_TO__:late-sender\nLate message for idle drain");
}

// GoogleTest builds a new fixture object for each test, so each one gets its own home and
// database. home_ must stay declared before perch_: members are initialised in that order, and
// perch_ is made inside home_.
class Spool : public ::testing::Test {
 protected:
  hc::fixture::CaseHome home_ = hc::fixture::setup_home();
  fs::path perch_ = hc::fixture::setup_perch(home_.path(), "msg-agent", "s");

  // The report of the spool step, which must fail.
  std::string report_of(const std::function<void()>& step) {
    // The member hides the report_of brought in at namespace level, so the qualified name is
    // needed; without it the function would call itself.
    const auto report = hc::test::report_of(step);
    EXPECT_TRUE(report) << "the step did not fail";
    return report.value_or("");
  }
};

TEST_F(Spool, CreatesFillsAndCounts) {
  ASSERT_FALSE(fs::exists(perch_ / "spool.db"));
  {
    // The block ends this handle before the file is opened again below, so the later reads see
    // what was stored in the file and not the state of an open connection.
    const auto spool = hc::fixture::open_spool(perch_);
    EXPECT_TRUE(fs::exists(perch_ / "spool.db"));
    hc::fixture::create_spool_table(spool);
    hc::fixture::create_spool_table(spool);  // a second time changes nothing
    // Distinct times, one past 32 bits, so that swapped or narrowed columns show.
    hc::fixture::add_spool_message(spool, "friend", "Hello from integration test", 4'102'444'800, 3600);
    // The flag picks which rows are counted: true the delivered ones, false those still waiting.
    // The new row has delivered 0, hence 0 and 1; after the UPDATE below the same calls give 1 and
    // 0.
    EXPECT_EQ(hc::fixture::count_spool_messages(spool, true), 0);
    EXPECT_EQ(hc::fixture::count_spool_messages(spool, false), 1);
  }
  // The row as SQLite holds it, column by column: id 1, delivered by default 0.
  sqlite3* db = nullptr;
  // Reads through the plain SQLite API, so a mistake shared by the fixture's writing and counting
  // code cannot hide itself.
  ASSERT_EQ(sqlite3_open((perch_ / "spool.db").string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT id, from_id, body, created_at, ttl_seconds, delivered FROM messages", -1,
                         &row, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(row, 0), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)), "friend");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(row, 2)), "Hello from integration test");
  // The time is above 2147483647, the largest signed 32-bit value; cut down to 32 signed bits it
  // would read back as -192522496.
  EXPECT_EQ(sqlite3_column_int64(row, 3), 4'102'444'800);
  EXPECT_EQ(sqlite3_column_int64(row, 4), 3600);
  EXPECT_EQ(sqlite3_column_int64(row, 5), 0);
  EXPECT_EQ(sqlite3_step(row), SQLITE_DONE);
  // The statement must be finalized before the close below: sqlite3_close refuses with SQLITE_BUSY
  // while a statement is still open, and the connection would stay alive.
  sqlite3_finalize(row);
  // Marked delivered by someone else: the counts follow.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE messages SET delivered = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto spool = hc::fixture::open_spool(perch_);
  EXPECT_EQ(hc::fixture::count_spool_messages(spool, true), 1);
  EXPECT_EQ(hc::fixture::count_spool_messages(spool, false), 0);
}

// Calls the inner steps directly with SQL that the public functions never pass, to reach each
// error branch. The reports are compared whole, so the step's name, the file, the message and both
// SQLite codes are all fixed.
TEST_F(Spool, ErrorDescriptions) {
  namespace detail = hc::fixture::spool_detail;
  const auto here = std::source_location::current();
  const auto spool = hc::fixture::open_spool(perch_);
  hc::fixture::create_spool_table(spool);

  const fs::path missing = perch_ / "no-such-dir" / "spool.db";
  const auto missing_u8 = missing.u8string();
  // SQLite creates a missing database file but not its directory, so the open fails with code 14.
  EXPECT_EQ(report_of([&] { detail::open_path(missing, here); }),
            "open_spool on " + std::string(missing_u8.begin(), missing_u8.end()) +
                " returned an error: unable to open database file (code 14, extended code 14)");

  // Every other step names the database file it worked on.
  const auto file_u8 = (perch_ / "spool.db").u8string();
  const std::string file(file_u8.begin(), file_u8.end());

  struct Row {
    const char* name;
    // Holds its surroundings by reference; spool and here outlive the loop that runs the steps.
    std::function<void()> step;
    std::string report;
  };
  // clang-format off
  const Row rows[] = {
      {"syntax error", [&] { detail::run_batch(spool, "CREATE TABLEX t (a)", here); },
       "create_spool_table on " + file + " returned an error: near \"TABLEX\": syntax error (code 1, extended code 1)"},
      {"several statements",
       [&] { detail::run_insert(spool, "SELECT 1; SELECT 2", "f", "b", 0, 0, here); },
       "add_spool_message on " + file + " returned an error: the SQL text holds several statements where one is required"},
      {"parameter count",
       [&] { detail::run_insert(spool, "INSERT INTO messages (from_id, body, created_at) VALUES (?1, ?2, ?3)", "f", "b", 0, 0, here); },
       "add_spool_message on " + file + " returned an error: the statement has 3 parameters, expected 4"},
      {"insert returns a row",
       [&] {
         // The four parameters are in order, so the count check passes; RETURNING then makes the
         // statement yield a row where an insert should just finish.
         detail::run_insert(spool, "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4) RETURNING id",
                            "f", "b", 0, 0, here);
       },
       "add_spool_message on " + file + " returned an error: the insert statement returned results"},
      {"constraint",
       [&] {
         // The body is a literal NULL while the statement still has four parameters, so the
         // failure comes from running the insert and not from the parameter check. The extended
         // code holds the plain one in its low byte: 1299 = 5 * 256 + 19.
         detail::run_insert(spool, "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, NULL, ?3, ?4 + length(?2))",
                            "f", "b", 0, 0, here);
       },
       "add_spool_message on " + file + " returned an error: NOT NULL constraint failed: messages.body (code 19, extended code 1299)"},
      {"count parameters", [&] { detail::run_count(spool, "SELECT COUNT(*) FROM messages WHERE delivered = ?1", here); },
       "count_spool_messages on " + file + " returned an error: the statement has 1 parameters, expected 0"},
      {"no row", [&] { detail::run_count(spool, "SELECT 1 WHERE 0", here); },
       "count_spool_messages on " + file + " returned an error: the count statement returned no row"},
      {"not an integer", [&] { detail::run_count(spool, "SELECT 'x' AS label", here); },
       "count_spool_messages on " + file + " returned an error: column 0 (label) is of type TEXT, expected INTEGER"},
      {"no such table", [&] { detail::run_count(spool, "SELECT COUNT(*) FROM absent_table", here); },
       "count_spool_messages on " + file + " returned an error: no such table: absent_table (code 1, extended code 1)"},
  };
  // clang-format on
  for (const Row& row : rows) EXPECT_EQ(report_of(row.step), row.report) << row.name;
}

TEST(InboxMessage, NameFromTheClock) {
  struct Row {
    hc::platform::WallTime now;
    std::string name;
  };
  // The number is seconds times 1000000000 plus nanoseconds, without leading zeros: 1765000000 s
  // and 123456789 ns give 1765000000123456789, and 7 ns alone give just 7. 64 bits of nanoseconds
  // end within second 18446744073, so the row with 18446744074 is the first whole second beyond
  // them.
  const Row rows[] = {
      {{0, 0}, "0-99999.msg"},
      {{0, 7}, "7-99999.msg"},
      {{1'000'000'000, 0}, "1000000000000000000-99999.msg"},
      {{1'765'000'000, 123'456'789}, "1765000000123456789-99999.msg"},
      // Past 64 bits of nanoseconds: the 128-bit count carries on.
      {{18'446'744'074, 0}, "18446744074000000000-99999.msg"},
      {{UINT64_MAX, 999'999'999}, "18446744073709551615999999999-99999.msg"},
  };
  for (const Row& row : rows) EXPECT_EQ(hc::fixture::inbox_message_name(row.now), row.name);
  // 10 digits of seconds, 9 of nanoseconds and the 10 characters of "-99999.msg".
  EXPECT_EQ(hc::fixture::inbox_message_name({4'102'444'800, 0}).size(), 29U);  // year 2100
}

TEST(InboxMessage, WritesTheFixedBytes) {
  const auto home = hc::fixture::setup_home();
  const fs::path perch = hc::fixture::setup_perch(home.path(), "idle-drain-agent", "s");
  const fs::path file = hc::fixture::write_inbox_message(perch);
  EXPECT_EQ(file.parent_path(), perch / "inbox");
  const std::string content = read(file);
  EXPECT_EQ(content, "__REPLY_TO__:late-sender\nLate message for idle drain");
  // 24 bytes for the first line, one line feed at index 24 and 27 bytes for the second line. A CR
  // LF would make it 53, and so would a line feed at the end.
  EXPECT_EQ(content.size(), 52U);
  EXPECT_EQ(content[24], '\n');
  EXPECT_EQ(content.back(), 'n');
  EXPECT_EQ(hc::fixture::count_msg_entries(perch / "inbox"), 1U);

  // With its directory gone the file cannot be created, which forces the error report.
  fs::remove_all(perch / "inbox");
  const auto report = report_of([&] { hc::fixture::write_inbox_message(perch); });
  ASSERT_TRUE(report);
  // The name comes from the clock: its directory and its form are known here.
  const auto inbox = (perch / "inbox").u8string();
  const std::string prefix = "writing the inbox message file " + std::string(inbox.begin(), inbox.end());
  EXPECT_EQ(report->rfind(prefix, 0), 0U) << *report;
  // Marks where the path ends, so that the file name's fixed ending can be checked without knowing
  // the digits before it.
  const std::size_t end = report->find(" returned an error: ");
  ASSERT_NE(end, std::string::npos) << *report;
  EXPECT_TRUE(report->substr(0, end).ends_with("-99999.msg")) << *report;
}

TEST(MsgEntries, CountsByExtension) {
  struct Row {
    const char* name;
    bool counts;
  };
  // Only the part from the last dot counts, and case matters. A name whose single dot comes first
  // has no extension, so ".msg" is out, while "..msg" has the stem "." and is in.
  const Row rows[] = {{"1-99999.msg", true}, {"a.b.msg", true},    {".msg", false}, {"x.MSG", false},
                      {"msg", false},        {"x.msg.bak", false}, {"x.", false},   {"..msg", true}};
  for (const Row& row : rows) EXPECT_EQ(hc::fixture::has_msg_extension(row.name), row.counts) << row.name;

  const auto home = hc::fixture::setup_home();
  const fs::path inbox = home.path() / "inbox";
  // A directory with a matching name, to show that entries are counted by name alone and not by
  // file type.
  fs::create_directories(inbox / "folder.msg");
  for (const char* file : {"a.msg", ".msg", "x.MSG", "plain"}) {
    ASSERT_TRUE(hc::platform::write_file(inbox / file, "").ok());
  }
  EXPECT_EQ(hc::fixture::count_msg_entries(inbox), 2U);  // a.msg and the folder

  const auto report = report_of([&] { hc::fixture::count_msg_entries(inbox / "missing"); });
  ASSERT_TRUE(report);
  // The report gives only the last part of the path, unlike the perch and inbox reports, which
  // give it in full.
  EXPECT_EQ(report->rfind("listing missing returned an error: ", 0), 0U) << *report;
}

TEST(Files, ExistsAndText) {
  const auto home = hc::fixture::setup_home();
  const fs::path marker = home.path() / ".idle-ready";
  EXPECT_FALSE(hc::fixture::path_exists(marker));
  hc::fixture::write_empty_file(marker);
  EXPECT_TRUE(hc::fixture::path_exists(marker));
  EXPECT_EQ(fs::file_size(marker), 0U);
  // The path leads through a regular file; the answer must be a plain no, not a step failure.
  EXPECT_FALSE(hc::fixture::path_exists(marker / "below-a-file"));

  ASSERT_TRUE(hc::platform::write_file(home.path() / "cache", "s\xC3\xA9").ok());
  EXPECT_EQ(hc::fixture::read_text_file(home.path() / "cache"), "s\xC3\xA9");
  // C3 opens a two-byte character and needs a second byte, as in the file above; here the text
  // ends right after it.
  ASSERT_TRUE(hc::platform::write_file(home.path() / "bad", "s\xC3").ok());
  EXPECT_EQ(report_of([&] { hc::fixture::read_text_file(home.path() / "bad"); }),
            "reading bad returned an error: the file is not valid UTF-8 text");
}

}  // namespace
