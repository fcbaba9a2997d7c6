// The stand-in tool where only a POSIX shell can set the scene: a standard output that is
// closed, full or broken, settings that are not UTF-8, links planted where the tool writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hux_home.hpp"

namespace {

using namespace hux_test;

// A hand-over that cannot be written is no hand-over: the message stays pending with its
// sentinel, put back when it was missing, and the next check delivers it.
TEST(HuxHookCheckPosix, AnOutputThatCannotBeWrittenLeavesTheMessagePending) {
  struct Sink {
    const char* name;
    const char* plumbing;
    const char* reason;
  };
  const Sink sinks[] = {
      {"closed", R"("$0" "$@" >&-)", "standard output was closed when hux started"},
      {"full", R"("$0" "$@" >/dev/full)", "No space left on device"},
      // More than a pipe holds, so the write fails once `true` has gone, whenever that is.
      {"broken pipe", R"("$0" "$@" | true)", "Broken pipe"},
  };
  const std::string body = std::string(1 << 20, 'b') + " the end";
  for (const Sink& sink : sinks) {
    for (const bool marker_at_start : {true, false}) {
      HuxHome home;
      const fs::path perch = home.add_perch("sink-agent", "s-sink");
      SpoolDb(perch / "spool.db").add("friend", body, 0, 0);
      if (marker_at_start) write_file(perch / ".has-messages", "");

      const ToolOutput failed = home.hook_check("s-sink", RunVariant{{}, {}, sink.plumbing});

      EXPECT_EQ(failed.exit_code, 0) << sink.name;
      EXPECT_TRUE(every_line_starts_with(failed.stderr_text,
                                         "hux hook-check: cannot write the messages to standard "
                                         "output ("))
          << sink.name << ": " << failed.stderr_text;
      EXPECT_NE(failed.stderr_text.find(sink.reason), std::string::npos) << failed.stderr_text;
      EXPECT_NE(failed.stderr_text.find("); they stay pending\n"), std::string::npos) << failed.stderr_text;
      EXPECT_EQ(SpoolDb(perch / "spool.db").count("delivered = 0"), 1) << sink.name;
      EXPECT_TRUE(present(perch / ".has-messages"))
          << sink.name << (marker_at_start ? "" : ", missing at start");

      const ToolOutput next = home.hook_check("s-sink");
      EXPECT_EQ(count_of(next.stdout_text, " the end</message>"), 1u) << sink.name;
      EXPECT_EQ(SpoolDb(perch / "spool.db").count("delivered = 1"), 1) << sink.name;
      EXPECT_FALSE(present(perch / ".has-messages")) << sink.name;
    }
  }
}

// A setting that is there but is not text is a mistake to name, not a reason to look elsewhere.
TEST(HuxSettingsPosix, ASettingThatIsNotUtf8IsNamed) {
  struct Setting {
    std::vector<std::pair<std::string, std::string>> environment;
    const char* report;
  };
  const Setting settings[] = {
      {{{"QEM_HOME", "/tmp/\xFF"}}, "QEM_HOME is not valid UTF-8\n"},
      {{{"QEM_HOME", ""}, {"HOME", "/tmp/\xFF"}}, "HOME is not valid UTF-8\n"},
      {{{"QEM_HOME", ""}, {"HOME", ""}, {"USERPROFILE", "\xC3"}}, "USERPROFILE is not valid UTF-8\n"},
      {{{"HUX_SESSION_ID", "s-\xFF"}}, "HUX_SESSION_ID is not valid UTF-8\n"},
  };
  for (const Setting& setting : settings) {
    HuxHome home;
    const fs::path perch = home.add_perch("env-agent", "s-env");

    // No session in the event, so HUX_SESSION_ID counts: "s-env" unless the row replaces it.
    const ToolOutput idle = home.run({"hook-idle"}, "", "s-env", RunVariant{{}, setting.environment, {}});
    EXPECT_EQ(idle.exit_code, 0);
    EXPECT_EQ(idle.stderr_text, std::string("hux hook-idle: ") + setting.report);
    EXPECT_FALSE(present(perch / ".idle-ready")) << setting.report;
  }
  HuxHome home;
  home.add_perch("env-agent", "s-env");
  const ToolOutput deliver = home.run({"deliver", "env-agent", "me"}, "hi\n", std::nullopt,
                                      RunVariant{{}, {{"QEM_HOME", "\xFF"}}, {}});
  EXPECT_EQ(deliver.exit_code, 1);
  EXPECT_EQ(deliver.stderr_text, "hux deliver: QEM_HOME is not valid UTF-8\n");
}

// Markers are made only where nothing stands: a link planted at a marker's name is never
// followed to create a file elsewhere.
TEST(HuxMarkersPosix, ALinkAtAMarkersNameIsNotFollowed) {
  HuxHome home;
  const fs::path perch = home.add_perch("link-agent", "s-link");
  const fs::path has_messages_target = home.home() / "planted-has-messages";
  const fs::path idle_target = home.home() / "planted-idle";
  fs::create_symlink(has_messages_target, perch / ".has-messages");
  fs::create_symlink(idle_target, perch / ".idle-ready");

  const ToolOutput delivered = home.deliver("link-agent", "me", "hi\n");
  const ToolOutput idle = home.hook_idle("s-link");

  EXPECT_EQ(delivered.exit_code, 0) << delivered.stderr_text;
  EXPECT_EQ(idle.exit_code, 0);
  EXPECT_EQ(idle.stderr_text, "");
  EXPECT_FALSE(present(has_messages_target));
  EXPECT_FALSE(present(idle_target));
  EXPECT_EQ(SpoolDb(perch / "spool.db").count("delivered = 0"), 1);
}

}  // namespace
