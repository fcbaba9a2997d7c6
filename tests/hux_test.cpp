// The stand-in tool hux, run as the host runs it: a child process with a home of its own, an
// event or a message on its input. Each test lays out the perches it needs by hand, so that
// the tool is checked against the file layout itself rather than against our fixture.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "hux/diagnostics.hpp"
#include "platform/result.hpp"
#include "tests/hux_home.hpp"
#include "tests/test_support.hpp"

namespace {

using namespace hux_test;

// An agent nobody has written to yet is an ordinary case for a hook, so the check must exit 0 with
// both streams empty and leave no file behind.
TEST(HuxHookCheck, PrintsNothingWhenNothingIsPending) {
  HuxHome home;
  const fs::path perch = home.add_perch("empty-agent", "s-empty");

  const ToolOutput output = home.hook_check("s-empty");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
  // A missing spool must be taken as an empty one. Opening a SQLite database in its default mode
  // would create the file, which is what this line would catch.
  EXPECT_FALSE(present(perch / "spool.db")) << "a check must not create the spool";
}

TEST(HuxHookCheck, DeliversPendingRowsOnceAndKeepsThem) {
  HuxHome home;
  const fs::path perch = home.add_perch("msg-agent", "s-msg");
  {
    // The block destroys the SpoolDb before the child process starts, so the test holds no object
    // on the database while the tool works on it.
    SpoolDb spool(perch / "spool.db");
    // The last two arguments are the creation second and the lifetime in seconds. A lifetime of 0
    // means no expiry, so a row created at second 0 still counts as pending.
    spool.add("friend", "Hello from integration test", 0, 0);
    spool.add("other", "Second message", 0, 0);
  }
  write_file(perch / ".has-messages", "");
  // The idle mark is planted so that its removal can be seen: a check means the agent is busy
  // again, and it has to clear this file as well as the message sentinel.
  write_file(perch / ".idle-ready", "");

  const ToolOutput output = home.hook_check("s-msg");

  ASSERT_EQ(output.exit_code, 0) << output.stderr_text;
  for (const std::string_view needle :
       {"hookSpecificOutput", "hux_messages", "Hello from integration test"}) {
    EXPECT_NE(output.stdout_text.find(needle), std::string::npos) << needle << " in " << output.stdout_text;
  }
  // The whole text is compared, which also fixes the order: rows come out in the order they were
  // queued.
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
    // Delivery flips a flag and keeps the row, so the spool holds both messages with delivered = 1
    // afterwards.
    EXPECT_EQ(spool.count("delivered = 1"), 2);
    EXPECT_EQ(spool.count("delivered = 0"), 0);
  }

  // With no pending row left, the tool must print nothing at all, not an envelope around an empty
  // list.
  const ToolOutput again = home.hook_check("s-msg");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.stdout_text, "") << "delivered rows must not be handed over twice";
}

// Two layers of escaping meet here. The markup layer turns the five characters & < > " ' into
// entities, and the JSON layer around it escapes the line feed and the backslash. Reading the JSON
// back undoes only the second, so the expected text keeps its entities but has a real line feed
// and a single backslash.
TEST(HuxHookCheck, EscapesMessagesAndNamesTheHostsEvent) {
  HuxHome home;
  const fs::path perch = home.add_perch("esc-agent", "s-esc");
  {
    SpoolDb spool(perch / "spool.db");
    spool.add("a\"b", "x < y & \"q\" 'z' >\nline two \\ \xC3\xA9", 0, 0);
  }

  // The event is written out here so that it can carry its own hook_event_name, which the answer
  // has to name in turn; context_of is given the same name below.
  const ToolOutput output =
      home.run({"hook-check"}, R"({"session_id":"s-esc","hook_event_name":"PostToolUse"})");

  ASSERT_EQ(output.exit_code, 0) << output.stderr_text;
  EXPECT_EQ(context_of(output, "PostToolUse"),
            "<hux_messages>\n"
            "<message from=\"a&quot;b\">x &lt; y &amp; &quot;q&quot; &apos;z&apos; &gt;\n"
            "line two \\ \xC3\xA9</message>\n"
            "</hux_messages>");
  // The message itself holds a line feed, but inside a JSON string it is written as an escape. The
  // only raw line feed is therefore the one that ends the output.
  EXPECT_EQ(count_of(output.stdout_text, "\n"), 1u) << "one line of JSON: " << output.stdout_text;
  // A standard output left in text mode on Windows would turn the final line feed into CR LF.
  EXPECT_EQ(output.stdout_text.find('\r'), std::string::npos) << "a line feed alone ends it";
}

TEST(HuxHookCheck, SkipsExpiredMessagesAndLeavesThemUndelivered) {
  // A row expires once creation plus lifetime lies before now. With now at 1700000000, age 10 and
  // lifetime 10 give an expiry of exactly 1700000000 and the row is still delivered; age 11 gives
  // 1699999999 and it is not.
  struct Row {
    const char* body;
    std::int64_t age;  // seconds before now
    std::int64_t ttl_seconds;
    bool deliverable;
  };
  // The shipped tool reads the real clock; the test build takes a fixed one, so that a message
  // can sit exactly at its expiry second: it is still there in that second and gone in the next.
  struct Clock {
    const char* name;
    std::int64_t now;
    RunVariant variant;
    // Set only for the fixed clock. With the real one, a second may pass between the test reading
    // the time and the child reading it, and the boundary rows would then change sides.
    bool at_the_second;
  };
  const std::int64_t fixed = 1'700'000'000;
  const Clock clocks[] = {
      {"real clock", now_seconds(), {}, false},
      {"fixed clock", fixed, fault_build({{"HUX_TEST_NOW", std::to_string(fixed)}}), true}};
  for (const Clock& clock : clocks) {
    // An age equal to clock.now puts the creation time at 0. The first row shows that lifetime 0
    // never expires however old the row is, the fourth that the same age with a lifetime of 5
    // does.
    std::vector<Row> rows = {
        {"no lifetime, created at 0", clock.now, 0, true},
        {"lifetime not over", 0, 3600, true},
        {"lifetime over", 100, 10, false},
        {"lifetime over long ago", clock.now, 5, false},
    };
    if (clock.at_the_second) {
      rows.push_back({"expires this second", 10, 10, true});
      rows.push_back({"expired a second ago", 11, 10, false});
    }
    HuxHome home;
    const fs::path perch = home.add_perch("ttl-agent", "s-ttl");
    {
      SpoolDb spool(perch / "spool.db");
      for (const Row& row : rows) spool.add("friend", row.body, clock.now - row.age, row.ttl_seconds);
    }

    const ToolOutput output = home.hook_check("s-ttl", clock.variant);

    ASSERT_EQ(output.exit_code, 0) << clock.name << ": " << output.stderr_text;
    std::int64_t deliverable = 0;
    for (const Row& row : rows) {
      // The body is searched for together with the characters that surround it in the markup.
      // Without them "lifetime over" would also be found inside "lifetime over long ago".
      const std::string tagged = std::string(">") + row.body + "<";
      EXPECT_EQ(count_of(output.stdout_text, tagged), row.deliverable ? 1u : 0u)
          << clock.name << ": " << row.body;
      deliverable += row.deliverable ? 1 : 0;
    }
    SpoolDb spool(perch / "spool.db");
    // Expired rows are passed over, neither marked nor removed. The real clock should leave 2
    // delivered and 2 undelivered rows, the fixed clock with its two extra rows 3 and 3.
    EXPECT_EQ(spool.count("delivered = 1"), deliverable) << clock.name;
    EXPECT_EQ(spool.count("delivered = 0"), static_cast<std::int64_t>(rows.size()) - deliverable)
        << clock.name;
  }
}

TEST(HuxSessionCache, RecordsSessionAndAgentAndCorrectsAStaleEntry) {
  HuxHome home;
  home.add_perch("cache-agent", "s-cache");
  home.add_perch("other-agent", "s-other");
  // The cache has to be absent first, or its presence after the hook would prove nothing.
  ASSERT_FALSE(present(home.session_cache()));

  ASSERT_EQ(home.hook_check("s-cache").exit_code, 0);

  ASSERT_TRUE(present(home.session_cache()));
  const auto cache = nlohmann::json::parse(read_file(home.session_cache()));
  // The nested braces build a JSON object, because nlohmann::json reads a list of pairs that each
  // start with a string as keys and values. Comparing whole objects also rejects stray entries.
  EXPECT_EQ(cache, nlohmann::json({{"s-cache", "cache-agent"}}));

  // A cache that names the wrong agent is checked against info.json and not believed.
  write_file(home.session_cache(), R"({"s-cache":"other-agent"})");
  // hook-idle is used for the stale entry because its marker shows which perch was chosen. Both
  // perches exist, so a tool that believed the cache would mark other-agent without any error.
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
  // The order of preference is a session_id in the event, then the environment. Input that is
  // empty, or valid JSON without a session, falls through to the environment; in the last case s-b
  // in the environment must lose to s-a.
  const Source sources[] = {
      {"event only", R"({"session_id":"s-a"})", std::nullopt},
      {"environment only, empty input", "", "s-a"},
      {"environment only, event without session", R"({"hook_event_name":"Stop"})", "s-a"},
      {"event wins over environment", R"({"session_id":"s-a"})", "s-b"},
  };
  for (const Source& source : sources) {
    HuxHome home;
    const fs::path a = home.add_perch("agent-a", "s-a");
    // The second perch is real too, so picking the wrong session would show up as a marker in b
    // and not merely as a complaint.
    const fs::path b = home.add_perch("agent-b", "s-b");

    const ToolOutput output = home.run({"hook-idle"}, source.input, source.session_env);

    EXPECT_EQ(output.exit_code, 0) << source.name;
    EXPECT_EQ(output.stderr_text, "") << source.name;
    EXPECT_TRUE(present(a / ".idle-ready")) << source.name;
    EXPECT_FALSE(present(b / ".idle-ready")) << source.name;
  }
}

// A hook reports trouble on its error stream and still exits 0, unlike deliver, which exits with 1
// or 2. Standard output has to stay empty, since that is where the host looks for the hook's
// answer.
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
      // One valid agent is present in every situation. Its missing marker shows that the tool does
      // not fall back on the only perch it can find when the session is unknown.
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

// A host that passes arguments to a hook is told, once per argument, and served all the same.
TEST(HuxHooks, ReportEachUnexpectedArgumentAndStillAct) {
  for (const char* command : {"hook-check", "hook-idle"}) {
    HuxHome home;
    const fs::path perch = home.add_perch("known-agent", "s-known");

    // The second argument holds a space and must come through as one argument, giving one
    // complaint and not two. The input is empty, so the session can only come from the
    // environment.
    const ToolOutput output = home.run({command, "--extra", "two words"}, "", std::string("s-known"));

    const std::string prefix = std::string("hux ") + command + ": ignoring unexpected argument ";
    EXPECT_EQ(output.exit_code, 0) << command;
    EXPECT_EQ(output.stdout_text, "") << command;
    EXPECT_EQ(output.stderr_text, prefix + "\"--extra\"\n" + prefix + "\"two words\"\n") << command;
    // hook-idle marks the agent idle, hook-check clears the mark: each did its work.
    EXPECT_EQ(present(perch / ".idle-ready"), std::string_view(command) == "hook-idle") << command;
  }
}

// The same kind of bad input without a session in the environment leads to no action in the test
// of hooks that cannot act. Here the complaint is still made, but the fallback session is served.
TEST(HuxHooks, BadInputStillServesTheSessionFromTheEnvironment) {
  HuxHome home;
  const fs::path perch = home.add_perch("env-agent", "s-env");

  const ToolOutput output = home.run({"hook-idle"}, "not json at all", "s-env");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  // One line feed means one complaint: the input is reported, and falling back on the environment
  // adds nothing of its own.
  EXPECT_EQ(count_of(output.stderr_text, "\n"), 1u) << output.stderr_text;
  EXPECT_TRUE(present(perch / ".idle-ready"));
}

TEST(HuxHookCheck, ADamagedSpoolIsReportedAndLeavesTheSentinel) {
  HuxHome home;
  const fs::path perch = home.add_perch("broken-agent", "s-broken");
  // A SQLite file starts with a fixed header string, so 2048 letters x are a file that exists and
  // can be opened but is no database.
  write_file(perch / "spool.db", std::string(2048, 'x'));
  write_file(perch / ".has-messages", "");

  const ToolOutput output = home.hook_check("s-broken");

  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_TRUE(every_line_starts_with(output.stderr_text, "hux hook-check: ")) << output.stderr_text;
  EXPECT_EQ(count_of(output.stderr_text, "\n"), 1u) << output.stderr_text;
  // Clearing the sentinel after a failed read would hide the messages from anyone who looks for
  // that file alone.
  EXPECT_TRUE(present(perch / ".has-messages")) << "whatever waits in the spool still waits";
}

TEST(HuxHookIdle, MarksIdlePrintsNothingAndLeavesMessagesWaiting) {
  HuxHome home;
  const fs::path perch = home.add_perch("idle-agent", "s-idle");
  // The message lies in the inbox directory as a file, beside the spool. hook-idle must leave both
  // kinds of waiting message alone, since delivering them is the work of hook-check.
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
  // The file is compared in full, reply header included, so that rewriting it would be noticed as
  // well as deleting it.
  EXPECT_EQ(read_file(message), content);
  // A default-constructed directory_iterator is the end of the range. The count of one shows that
  // nothing was added to the inbox either.
  std::vector<fs::path> inbox(fs::directory_iterator(perch / "inbox"), fs::directory_iterator());
  EXPECT_EQ(inbox.size(), 1u);
  EXPECT_EQ(SpoolDb(perch / "spool.db").count("delivered = 0"), 1);

  // A second run finds the marker already there.
  EXPECT_EQ(home.hook_idle("s-idle").exit_code, 0);
  EXPECT_TRUE(present(perch / ".idle-ready"));
}

// No row is planted by hand here: deliver has to create the spool, queue the row and set the
// sentinel, and hook-check has to find all of it through the session alone.
TEST(HuxDeliver, MessageTravelsThroughHookCheckOnlyOnce) {
  HuxHome home;
  const fs::path perch = home.add_perch("chain-agent", "s-chain");

  const ToolOutput delivered = home.deliver("chain-agent", "test-sender", "Chain test message\n");
  ASSERT_EQ(delivered.exit_code, 0) << delivered.stderr_text;
  EXPECT_EQ(delivered.stdout_text, "");
  EXPECT_TRUE(present(perch / ".has-messages"));

  const ToolOutput checked = home.hook_check("s-chain");
  ASSERT_EQ(checked.exit_code, 0);
  // The input ended in a line feed, yet the text sits directly against the closing tag, so the
  // line end was dropped on the way into the spool.
  EXPECT_NE(context_of(checked).find("<message from=\"test-sender\">Chain test message</message>"),
            std::string::npos)
      << checked.stdout_text;
  EXPECT_FALSE(present(perch / ".has-messages"));
  EXPECT_FALSE(present(perch / ".idle-ready"));

  const ToolOutput idle = home.hook_idle("s-chain");
  EXPECT_EQ(idle.exit_code, 0);
  // The row was marked as delivered by the check, and hook-idle does not hand over messages in any
  // case; neither may bring the text back.
  EXPECT_EQ(idle.stdout_text.find("Chain test message"), std::string::npos);
  EXPECT_TRUE(present(perch / ".idle-ready"));
}

// The fixture's spool statements and the stand-in's are written apart on purpose; this holds
// one side against the other, each way: the stand-in hands over what the fixture queued in a
// spool the fixture made, and the fixture queues and counts in a spool the stand-in made.
TEST(HuxSpoolContract, FixtureAndStandInShareOneSpool) {
  HuxHome home;
  // Each fixture step runs inside report_of, which yields a report if the step went wrong. The
  // dereference is evaluated only when the expectation fails, that is, when there is a report to
  // print.
  const auto no_failure = [](const auto& step) {
    const auto report = hc::test::report_of(step);
    EXPECT_FALSE(report) << *report;
  };

  const fs::path fixture_made = home.add_perch("fixture-side", "s-fixture");
  // The spool object lives only as long as the lambda, so it is gone before the tool is started on
  // the same file.
  no_failure([&] {
    const auto spool = hc::fixture::open_spool(fixture_made);
    hc::fixture::create_spool_table(spool);
    hc::fixture::add_spool_message(spool, "queued-by-fixture", "from the fixture", now_seconds(), 0);
  });
  const ToolOutput checked = home.hook_check("s-fixture");
  ASSERT_EQ(checked.exit_code, 0) << checked.stderr_text;
  EXPECT_EQ(context_of(checked),
            "<hux_messages>\n"
            "<message from=\"queued-by-fixture\">from the fixture</message>\n"
            "</hux_messages>");
  no_failure([&] {
    const auto spool = hc::fixture::open_spool(fixture_made);
    // The flag chooses which rows to count: true for delivered, false for pending. The fixture
    // must read the mark that the tool has set.
    EXPECT_EQ(hc::fixture::count_spool_messages(spool, true), 1);
    EXPECT_EQ(hc::fixture::count_spool_messages(spool, false), 0);
  });

  const fs::path stand_in_made = home.add_perch("stand-in-side", "s-stand-in");
  const ToolOutput delivered = home.deliver("stand-in-side", "sent-by-hux", "from the stand-in");
  ASSERT_EQ(delivered.exit_code, 0) << delivered.stderr_text;
  no_failure([&] {
    const auto spool = hc::fixture::open_spool(stand_in_made);
    // deliver has already made the table, so the fixture's create step has to accept an existing
    // one and keep its rows. The count of 2 below fails if it does not.
    hc::fixture::create_spool_table(spool);
    hc::fixture::add_spool_message(spool, "queued-by-fixture", "second", now_seconds(), 0);
    EXPECT_EQ(hc::fixture::count_spool_messages(spool, false), 2);
  });
  const ToolOutput both = home.hook_check("s-stand-in");
  ASSERT_EQ(both.exit_code, 0) << both.stderr_text;
  // The message from deliver was queued first and must come first, even though two separate pieces
  // of code wrote the two rows.
  EXPECT_EQ(context_of(both),
            "<hux_messages>\n"
            "<message from=\"sent-by-hux\">from the stand-in</message>\n"
            "<message from=\"queued-by-fixture\">second</message>\n"
            "</hux_messages>");
  no_failure(
      [&] { EXPECT_EQ(hc::fixture::count_spool_messages(hc::fixture::open_spool(stand_in_made), true), 2); });
}

TEST(HuxDeliver, DropsOneTrailingLineEndAndNothingElse) {
  struct Body {
    const char* input;
    const char* stored;
  };
  // One line feed, or one CR LF pair, is removed from the end: "two\n\n" keeps its first line
  // feed, and trailing spaces stay. When adding cases, mind that a \x escape swallows every hex
  // digit after it; the letters that follow one here, t and y, are not hex digits.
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
  // All the bodies go to one perch, so the final comparison checks the order of the rows as well
  // as their text.
  HuxHome home;
  const fs::path perch = home.add_perch("body-agent", "s-body");
  std::vector<std::string> expected;
  for (const Body& body : bodies) {
    const ToolOutput output = home.deliver("body-agent", "me", body.input);
    EXPECT_EQ(output.exit_code, 0) << body.input << ": " << output.stderr_text;
    // A row reads as sender, body and delivered flag joined by bars. The flag stays 0 because no
    // check runs in this test.
    expected.push_back(std::string("me|") + body.stored + "|0");
  }
  EXPECT_EQ(SpoolDb(perch / "spool.db").rows(), expected);
}

TEST(HuxDeliver, RefusesWhatItCannotQueue) {
  struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::string body;
    // 1 means the command was well formed but its content was refused, 2 that the command line
    // itself was wrong.
    int exit_code;
    const char* mentions;
  };
  // The short ids are looked for with their quotes, as in "\".\"", because a bare dot could match
  // any sentence and an empty string matches everything.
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
    // The directory that "../x" leads to is made to exist. The refusal must then come from the
    // shape of the id and not from a missing directory.
    fs::create_directories(home.huxery() / ".." / "x");

    const ToolOutput output = home.run(refusal.arguments, refusal.body);

    EXPECT_EQ(output.exit_code, refusal.exit_code) << refusal.name;
    EXPECT_TRUE(every_line_starts_with(output.stderr_text, "hux deliver: "))
        << refusal.name << ": " << output.stderr_text;
    EXPECT_NE(output.stderr_text.find(refusal.mentions), std::string::npos)
        << refusal.name << ": " << output.stderr_text;
    // The search covers the whole home, so a spool written beside the agents' directory would be
    // found too.
    EXPECT_EQ(spools_under(home.home()), std::vector<fs::path>{}) << refusal.name;
    EXPECT_FALSE(present(perch / ".has-messages")) << refusal.name;
  }
}

TEST(HuxCommandLine, UsageForNoOrUnknownCommand) {
  HuxHome home;
  // A missing command and a misspelt one are treated alike: usage on the error stream and exit
  // code 2. Asking for help is no error, so its text goes to standard output with 0.
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"hook-chek"}}) {
    const ToolOutput output = home.run(arguments, "");
    EXPECT_EQ(output.exit_code, 2);
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_NE(output.stderr_text.find("usage: hux <command>"), std::string::npos) << output.stderr_text;
  }
  const ToolOutput help = home.run({"help"}, "");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.stdout_text.find("deliver <agent-id> <sender>"), std::string::npos);
}

// A host's hook timeout may kill the tool anywhere. Killed after marking the rows or after
// writing them, but before the commit, the tool has delivered nothing for good: the message is
// still pending with its sentinel, and the next check hands it over.
TEST(HuxHookCheck, AKillBeforeTheCommitLeavesTheMessagePendingAndTheSentinelSet) {
  struct Point {
    const char* name;
    // Tells whether the kill comes after the output has been written, and so whether the host may
    // already have the text.
    bool output_written;
  };
  const Point points[] = {{"after-mark", false}, {"after-write", true}};
  for (const Point& point : points) {
    HuxHome home;
    const fs::path perch = home.add_perch("kill-agent", "s-kill");
    // The temporary SpoolDb is destroyed at the end of the statement, before the tool starts.
    SpoolDb(perch / "spool.db").add("friend", "survives the kill", 0, 0);
    write_file(perch / ".has-messages", "");

    const ToolOutput killed = home.hook_check("s-kill", fault_build({{"HUX_FAULT_POINT", point.name}}));

    // The exit code proves that the fault point was reached. A run that ended normally would exit
    // 0 and make the checks below meaningless.
    EXPECT_EQ(killed.exit_code, 137) << point.name << ": " << killed.stderr_text;
    // In the after-write case the text is already out while the row is still pending, so the next
    // check prints it a second time. The order of writing before committing prefers a repeated
    // message to a lost one.
    EXPECT_EQ(count_of(killed.stdout_text, ">survives the kill<"), point.output_written ? 1u : 0u)
        << point.name;
    // The mark was made inside a transaction that never committed, so SQLite discards it and the
    // flag reads 0 again.
    EXPECT_EQ(SpoolDb(perch / "spool.db").rows(), std::vector<std::string>{"friend|survives the kill|0"})
        << point.name;
    EXPECT_TRUE(present(perch / ".has-messages")) << point.name;

    // The ordinary build runs this time. Its empty error stream shows that the killed run left
    // nothing the next one has to complain about.
    const ToolOutput next = home.hook_check("s-kill");
    EXPECT_EQ(next.stderr_text, "") << point.name;
    EXPECT_EQ(count_of(next.stdout_text, ">survives the kill<"), 1u) << point.name;
    EXPECT_EQ(SpoolDb(perch / "spool.db").rows(), std::vector<std::string>{"friend|survives the kill|1"})
        << point.name;
    EXPECT_FALSE(present(perch / ".has-messages")) << point.name;
  }
}

// Over SQLite's length limit (a gigabyte by default; the test build takes a small one) a
// message is refused as too big, whichever field or the row as a whole is over.
TEST(HuxDeliver, RefusesAMessageOverTheLengthLimitAsTooBig) {
  struct Oversize {
    std::string sender;
    std::string body;
    const char* report;
  };
  // The first two cases put one field over the limit of 1000. In the third each field fits with
  // 600 bytes, but the row does not: the report gives the sum, 600 + 600 = 1200, and puts it down
  // to the message.
  const Oversize cases[] = {
      {"me", std::string(2000, 'x'),
       "hux deliver: the message is too big: 2000 bytes, the spool takes at most 1000\n"},
      {std::string(1500, 's'), "hi",
       "hux deliver: the sender is too big: 1500 bytes, the spool takes at most 1000\n"},
      {std::string(600, 's'), std::string(600, 'x'),
       "hux deliver: the message is too big: 1200 bytes, the spool takes at most 1000\n"},
  };
  for (const Oversize& oversize : cases) {
    HuxHome home;
    const fs::path perch = home.add_perch("big-agent", "s-big");

    const ToolOutput output = home.run({"deliver", "big-agent", oversize.sender}, oversize.body, std::nullopt,
                                       fault_build({{"HUX_TEST_LENGTH_LIMIT", "1000"}}));

    EXPECT_EQ(output.exit_code, 1) << oversize.report;
    EXPECT_EQ(output.stderr_text, oversize.report);
    // A refused message must leave neither a row nor a sentinel, or the next check would be sent
    // to look for something that is not there.
    EXPECT_EQ(SpoolDb(perch / "spool.db").rows(), std::vector<std::string>{}) << oversize.report;
    EXPECT_FALSE(present(perch / ".has-messages")) << oversize.report;
  }
}

// An agent id names a directory, so it must be a file name on every system the tool runs on.
TEST(HuxDeliver, RefusesIdsThatAreNoFileNameOnWindows) {
  // Windows matches device names without regard to case and ignores what follows the first dot, so
  // "con", "nul.txt" and "aux.tar.gz" are all devices. A space before the dot does not help, as in
  // "NUL .txt", and the superscript digit in the COM entry, written as two UTF-8 bytes, counts as
  // a port number.
  struct Refusal {
    const char* agent_id;
    const char* reason;
  };
  // clang-format off
  const Refusal refusals[] = {
      {"CON", "device name"},        {"con", "device name"},      {"nul.txt", "device name"},
      {"Com1", "device name"},       {"LPT9.log", "device name"}, {"aux.tar.gz", "device name"},
      {"COM0", "device name"},       {"lpt0.txt", "device name"},
      {"PRN", "device name"},        {"NUL .txt", "device name"}, {"CONIN$", "device name"},
      {"COM\xC2\xB9", "device name"}, {"agent.", "ends in a dot or a space"},
      {"agent ", "ends in a dot or a space"}, {"a<b", "holds <"}, {"a>b", "holds >"},
      {"a|b", "holds |"},            {"a?b", "holds ?"},          {"a*b", "holds *"},
      {"a\"b", "holds \""},          {"a:b", "holds :"},          {"a\tb", "control character"},
  };
  // clang-format on
  HuxHome home;
  // No perch exists for any of these ids, so exit code 1 alone could also mean an unknown agent.
  // The wording checked below shows that the name itself was refused.
  for (const Refusal& refusal : refusals) {
    const ToolOutput output = home.deliver(refusal.agent_id, "me", "hi\n");
    EXPECT_EQ(output.exit_code, 1) << refusal.agent_id;
    // A search with rfind from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(output.stderr_text.rfind(
                  "hux deliver: \"" + std::string(refusal.agent_id) + "\" is not an agent id: ", 0),
              0u)
        << output.stderr_text;
    EXPECT_NE(output.stderr_text.find(refusal.reason), std::string::npos) << output.stderr_text;
  }
  EXPECT_EQ(spools_under(home.home()), std::vector<fs::path>{});

  // Names that only look like devices are ordinary ids.
  for (const char* agent_id : {"COM10", "console", "nully", "a.b", "LPT"}) {
    // Each id misses the device pattern by a little: COM10 has two digits, LPT has none, and
    // console and nully merely begin like a device. In a.b the dot is inside the name and not at
    // its end.
    const fs::path perch = home.add_perch(agent_id, std::string("s-") + agent_id);
    const ToolOutput output = home.deliver(agent_id, "me", "hi\n");
    EXPECT_EQ(output.exit_code, 0) << agent_id << ": " << output.stderr_text;
    EXPECT_TRUE(present(perch / ".has-messages")) << agent_id;
  }
}

// A gigantic id is quoted in part, with its size, so that the complaint stays a line.
TEST(HuxReports, QuoteAtMostAFewHundredBytesOfWhatTheUserSent) {
  HuxHome home;
  home.add_perch("known-agent", "s-known");

  const ToolOutput deliver = home.deliver(std::string(5000, 'r'), "me", "hi\n");
  EXPECT_EQ(deliver.exit_code, 1);
  // The first 200 bytes are quoted, then the full size follows, so the reader can tell that the id
  // was cut.
  EXPECT_NE(deliver.stderr_text.find("\"" + std::string(200, 'r') + "\"... (5000 bytes)"), std::string::npos)
      << deliver.stderr_text;

  const std::string session(100000, 's');
  // The session travels in the event on standard input. The hook treats it as any unknown session:
  // a shortened complaint and exit code 0.
  const ToolOutput check = home.run({"hook-check"}, hc::driver::hook_check_event(session));
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_NE(check.stderr_text.find("... (100000 bytes)"), std::string::npos) << check.stderr_text;

  // A cut never splits a character: the first "é" would straddle byte 200, so it goes whole.
  std::string accented_id(199, 'a');
  for (int i = 0; i < 10; ++i) accented_id += "\xC3\xA9";
  const ToolOutput accented = home.deliver(accented_id, "me", "hi\n");
  // The size counts bytes of the whole id, 199 + 10 * 2 = 219, not characters and not the part
  // shown.
  EXPECT_NE(accented.stderr_text.find("\"" + std::string(199, 'a') + "\"... (219 bytes)"), std::string::npos)
      << accented.stderr_text;

  for (const ToolOutput* output : {&deliver, &check, &accented}) {
    // The failure text is cut as well, so that a report that was not shortened does not flood the
    // test log with 100000 bytes.
    EXPECT_LT(output->stderr_text.size(), 1000u) << output->stderr_text.substr(0, 1000);
    EXPECT_EQ(count_of(output->stderr_text, "\n"), 1u);
  }
}

// A system error in a report is in the platform layer's UTF-8 words (Windows' own text of an
// error code comes in the ANSI code page), and a failed rename names both of its paths.
TEST(HuxReports, SystemErrorsNameTheirPathsInUtf8) {
#ifdef _WIN32
  // std::system_category takes Windows error codes on Windows and errno values elsewhere, so the
  // same refusal needs a different number on each.
  const int denied = 5;  // ERROR_ACCESS_DENIED
#else
  const int denied = EACCES;
#endif
  const std::error_code code(denied, std::system_category());
  // The expected words are taken from the platform layer at run time, since the system's own text
  // can differ between machines.
  const std::string described = hc::platform::error_from(code).describe();
  // The name holds letters outside ASCII, so converting it through the ANSI code page on Windows
  // would show up in the comparison below.
  const fs::path from = path_of("spool-d\xC3\xA9j\xC3\xA0.tmp");
  const fs::path to = path_of("sessions.json");
  const std::string renamed = hc::hux::failure_text(fs::filesystem_error("rename", from, to, code));
  EXPECT_EQ(renamed, "spool-d\xC3\xA9j\xC3\xA0.tmp, sessions.json: " + described);
  EXPECT_NE(described.find("os error " + std::to_string(denied)), std::string::npos) << described;
  // filesystem_error derives from system_error, which derives from runtime_error. failure_text
  // therefore has to recognise the most specific type first, or the paths would be lost; with one
  // path there is no comma, with none only the words remain, and a plain exception gives its own
  // text.
  EXPECT_EQ(hc::hux::failure_text(fs::filesystem_error("remove", to, code)), "sessions.json: " + described);
  EXPECT_EQ(hc::hux::failure_text(std::system_error(code)), described);
  EXPECT_EQ(hc::hux::failure_text(std::runtime_error("plain words")), "plain words");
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
  // An exception that leaves a thread's function ends the whole test program through
  // std::terminate, so it is caught and recorded here. The body is captured by copy because the
  // returned lambda outlives the parameter; the shared state is captured by reference and lives
  // until after the join.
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
    // The sender number is copied, since the loop may have moved on before the thread reads it.
    threads.emplace_back(guarded([&, sender] {
      for (int i = 0; i < delivers_per_sender; ++i) {
        const std::string body = "message " + std::to_string(sender) + "-" + std::to_string(i) + " end\n";
        const ToolOutput output = home.deliver("race-agent", "sender-" + std::to_string(sender), body);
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
        // The lock is taken only after the child has finished. Holding it during the run would put
        // the checks one after another and take away the race.
        const std::lock_guard lock(mutex);
        // A hook exits 0 even when it could not act, so its error stream has to be examined too; a
        // busy database, for instance, would be visible only there.
        if (output.exit_code != 0 || !output.stderr_text.empty()) {
          problems.push_back("hook-check: " + output.stderr_text);
        }
        outputs.emplace_back(output.stdout_text);
      }
    }));
  }
  // After the join no other thread touches the vectors, so they are read without the lock from
  // here on.
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(problems, std::vector<std::string>{});

  // Whatever landed after the last racing check.
  const bool sentinel_before_last_check = present(perch / ".has-messages");
  // A row may be queued after the racing checks have stopped, so one last check collects what is
  // left before the messages are counted.
  const ToolOutput last = home.hook_check("s-race");
  ASSERT_EQ(last.exit_code, 0) << last.stderr_text;
  outputs.emplace_back(last.stdout_text);

  std::size_t total = 0;
  for (int sender = 0; sender < senders; ++sender) {
    for (int i = 0; i < delivers_per_sender; ++i) {
      const std::string tagged = ">message " + std::to_string(sender) + "-" + std::to_string(i) + " end<";
      std::size_t seen = 0;
      for (const auto& output : outputs) seen += count_of(output, tagged);
      // 0 would be a lost message, 2 one handed to both checkers.
      EXPECT_EQ(seen, 1u) << tagged;
      total += seen;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(senders * delivers_per_sender));
  // Messages without a sentinel are an error, but not the reverse: a check can take a row just
  // after it is added, and deliver then sets the sentinel for a row already gone. Clearing the
  // sentinel after reading would break the rule, because a row added between the two steps would
  // lose its mark.
  if (!last.stdout_text.empty()) {
    EXPECT_TRUE(sentinel_before_last_check) << "messages waited without .has-messages";
  }
  EXPECT_FALSE(present(perch / ".has-messages"));
  SpoolDb spool(perch / "spool.db");
  EXPECT_EQ(spool.count("delivered = 0"), 0);
  // All 3 * 6 = 18 rows are still in the spool, each marked as delivered.
  EXPECT_EQ(spool.count("delivered = 1"), senders * delivers_per_sender);
}

}  // namespace
