// hook_chain run whole against the fault-injecting tool with HOOK_CHAIN_KEEP_FAILED: the cases
// that fail are kept with their home and a transcript of every tool run, the passing ones
// leave nothing, a kept replay script gives the failing run's output and exit code again, and
// a bad directory stops the run before any case. The keep directory's name holds a space, a
// quote and a non-ASCII letter, so the scripts and the "kept in" line are tried with one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "runner/keep_failed.hpp"
#include "tests/directory_access.hpp"
#include "tests/program_run.hpp"
#include "tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hc::platform::path_from_utf8;
using hc::platform::read_file;
using hc::platform::utf8_of;
using hc::test::kAllCases;
using hc::test::kOddName;
using hc::test::on_windows;
using hc::test::ProgramRun;
using hc::test::run_program;

hc::platform::TempDir make_temp() { return hc::platform::TempDir::create("hook_chain-keep-").value(); }

// The whole registry in the JSON form on one thread; each case's event and captured output.
struct Outcome {
  std::string event;
  std::string output;
};
std::map<std::string, Outcome> run_kept(const fs::path& keep, const std::string& fault, const fs::path& temp,
                                        int& status) {
  const ProgramRun run =
      run_program(HOOK_CHAIN_FAULTY, {"-Z", "unstable-options", "--format", "json", "--test-threads", "1"},
                  {{"HOOK_CHAIN_DEV_BUILD", "1"},
                   {"HOOK_CHAIN_BACKTRACE", "0"},
                   {"HOOK_CHAIN_FAULT", fault},
                   {"HOOK_CHAIN_KEEP_FAILED", utf8_of(keep)}},
                  temp);
  status = run.status;
  EXPECT_EQ(run.err, "");
  std::map<std::string, Outcome> outcomes;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    if (event["type"] != "test" || event["event"] == "started") continue;
    outcomes[event["name"]] = {event["event"], event.value("stdout", "")};
  }
  return outcomes;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(utf8_of(entry.path().filename()));
  return names;
}

std::string text_of(const fs::path& file) {
  auto bytes = read_file(file);
  EXPECT_TRUE(bytes.ok()) << utf8_of(file);
  return bytes ? bytes.value() : "";
}

// Runs a kept replay script with the inherited rest of the environment `environment`, from the
// test's own working directory, with `temp` as the temporary directory its copy goes to.
ProgramRun replay(const fs::path& run_dir, std::vector<std::pair<std::string, std::string>> environment,
                  const fs::path& temp) {
  hc::platform::ChildSpec script = hc::test::replay_child(run_dir, {});
  return run_program(script.program, std::move(script.arguments), std::move(environment), temp);
}

const std::string kFault = "check-exit-1";
const std::set<std::string> kFailing = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready", "hook_check_drains_pending_message",
    "hook_check_no_messages_returns_empty", "session_cache_populated_on_lookup"};

TEST(KeepFailed, FailingCasesAreKeptWithEveryRunAndReplayTheirFailure) {
  hc::platform::TempDir temp = make_temp();
  const fs::path keep = temp.path() / path_from_utf8(kOddName) / "keep";
  const fs::path homes = temp.path() / "homes";
  fs::create_directory(homes);
  int status = 0;
  const auto outcomes = run_kept(keep, kFault, homes, status);
  EXPECT_EQ(status, 101);
  ASSERT_EQ(outcomes.size(), kAllCases.size());
  for (const auto& [name, outcome] : outcomes) {
    const bool fails = kFailing.count(name) == 1;
    EXPECT_EQ(outcome.event, fails ? "failed" : "ok") << name;
    if (fails) {
      const std::string line = "kept in " + utf8_of(keep / name) + "\n";
      EXPECT_TRUE(outcome.output.ends_with(line)) << name << ":\n" << outcome.output;
    }
  }
  // Exactly the failing cases, and no staging directory left; no case home left either.
  EXPECT_EQ(entries(keep), kFailing);
  EXPECT_TRUE(entries(homes).empty());

  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  for (const std::string& name : kFailing) {
    SCOPED_TRACE(name);
    const fs::path kept = keep / name;
    EXPECT_EQ(entries(kept), (std::set<std::string>{"home", "runs"}));
    EXPECT_TRUE(fs::exists(kept / "home" / ".claude" / "settings.json"));
    const std::set<std::string> runs = entries(kept / "runs");
    const std::set<std::string> expected_runs = name == "full_hook_chain_deliver_check_idle"
                                                    ? std::set<std::string>{"1-deliver", "2-hook-check"}
                                                    : std::set<std::string>{"1-hook-check"};
    EXPECT_EQ(runs, expected_runs);
    for (const std::string& run : runs) {
      const fs::path dir = kept / "runs" / run;
      EXPECT_EQ(entries(dir),
                (std::set<std::string>{"command", "environment", "exit-code", "home-before", "stderr",
                                       "stdin", "stdout", on_windows ? "replay.cmd" : "replay.sh"}))
          << run;
      const std::string command = text_of(dir / "command");
      const std::string word = run.substr(2);
      EXPECT_TRUE(command.find("fault_hux") != std::string::npos &&
                  command.find("\n" + word + "\n") != std::string::npos)
          << command;
      // The variables the run set, with the case home the tool was given.
      std::istringstream environment(text_of(dir / "environment"));
      std::map<std::string, std::string> variables;
      std::vector<std::string> order;
      for (std::string line; std::getline(environment, line);) {
        order.push_back(line.substr(0, line.find('=')));
        variables[order.back()] = line.substr(line.find('=') + 1);
      }
      const std::vector<std::string> expected_order =
          word == "deliver" ? std::vector<std::string>{"HOME", "USERPROFILE", "QEM_HOME"}
                            : std::vector<std::string>{"HOME", "USERPROFILE", "QEM_HOME", "HUX_SESSION_ID"};
      EXPECT_EQ(order, expected_order);
      EXPECT_EQ(variables["QEM_HOME"], variables["HOME"] + separator + ".qem");
      EXPECT_EQ(fs::path(path_from_utf8(variables["HOME"])).parent_path(), homes);
      EXPECT_EQ(text_of(dir / "exit-code"), word == "deliver" ? "0\n" : "1\n");
    }
  }

  // The bytes of the drain case's run, and its home before and after.
  const fs::path drain = keep / "hook_check_drains_pending_message";
  const fs::path run = drain / "runs" / "1-hook-check";
  EXPECT_EQ(text_of(run / "stdin"), R"({"session_id":"test-session-msg-002"})");
  const std::string out = text_of(run / "stdout");
  EXPECT_NE(out.find("Hello from integration test</message>"), std::string::npos) << out;
  const fs::path marker = fs::path(".qem") / "huxery" / "msg-agent" / ".has-messages";
  EXPECT_TRUE(fs::exists(run / "home-before" / marker));
  EXPECT_FALSE(fs::exists(drain / "home" / marker));

  // The replay: the same output and exit code, the copy named on standard error.
  const fs::path copies = temp.path() / "copies";
  fs::create_directory(copies);
  const ProgramRun replayed = replay(run, {{"HOOK_CHAIN_FAULT", kFault}}, copies);
  EXPECT_EQ(replayed.status, 1) << replayed.err;
  EXPECT_EQ(replayed.out, out);
  EXPECT_EQ(replayed.err.rfind("replay: the home is copied to ", 0), 0U) << replayed.err;
  // The copy is the one such directory there (the command interpreter may leave files of its
  // own); standard error names it too, though in the console's code page on Windows.
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(copies)) {
    if (utf8_of(entry.path().filename()).starts_with("hook_chain-replay")) made.push_back(entry.path());
  }
  ASSERT_EQ(made.size(), 1U);
  // On Windows the copy holds the home and the input and variables the script reads.
  const fs::path copy = on_windows ? made.front() / "home" : made.front();
  if (!on_windows) {
    EXPECT_NE(replayed.err.find(utf8_of(copy)), std::string::npos) << replayed.err;
  }
  // The tool worked in the copy: it drained the message there, and the kept files are as they were.
  EXPECT_TRUE(fs::exists(copy / ".claude" / "settings.json"));
  EXPECT_FALSE(fs::exists(copy / marker));
  EXPECT_TRUE(fs::exists(run / "home-before" / marker));
}

TEST(KeepFailed, AKeptCaseReplacesTheOneBeforeAndPassingCasesKeepNothing) {
  hc::platform::TempDir temp = make_temp();
  const fs::path keep = temp.path() / "keep";
  const fs::path stale = keep / "hook_check_no_messages_returns_empty" / "stale";
  fs::create_directories(stale);
  int status = 0;
  (void)run_kept(keep, "check-noise", temp.path(), status);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(entries(keep), (std::set<std::string>{"hook_check_no_messages_returns_empty"}));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(keep / "hook_check_no_messages_returns_empty" / "runs" / "1-hook-check" / "stdout"));
  // Whoever may read what is made in the keep directory may read the kept case: it has what a
  // directory made there has, not a case home's private access.
  const fs::path made_there = keep / "made-there";
  ASSERT_TRUE(fs::create_directory(made_there));
  EXPECT_EQ(hc::test::directory_access(keep / "hook_check_no_messages_returns_empty"),
            hc::test::directory_access(made_there));
  fs::remove(made_there);

  (void)run_kept(keep, "", temp.path(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entries(keep), (std::set<std::string>{"hook_check_no_messages_returns_empty"}));
}

// The ending stops keeping before anything else. A case whose tool the interruption itself
// ended (a console event reaches every process of the console) fails as if on its own once the
// ending has begun: it keeps nothing, says nothing, and leaves the earlier copy whole. Keeping
// stays stopped for the rest of this process.
TEST(KeepFailed, OnceTheRunIsEndingAFailedCaseKeepsNothingAndTheEarlierCopyStays) {
  hc::platform::TempDir temp = make_temp();
  const fs::path keep = temp.path() / "keep";
  const std::string name = "hook_check_no_messages_returns_empty";
  fs::create_directories(keep / name);
  ASSERT_TRUE(hc::platform::write_file(keep / name / "earlier", "e").ok());
  {
    hc::runner::CaseKeeper keeper(keep, name);
    ASSERT_NE(keeper.kept(), nullptr);
    // What the case wrote while its tool ran, before the event ended it.
    ASSERT_TRUE(hc::platform::write_file(keeper.kept()->dir() / "exit-code", "-1073741510\n").ok());
    ASSERT_TRUE(
        hc::platform::TempDir::stop_replacing(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    const hc::runner::KeepOutcome outcome = keeper.keep();
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.warning, "");
  }
  // The staging directory went with its keeper.
  EXPECT_EQ(entries(keep), (std::set<std::string>{name}));
  EXPECT_EQ(entries(keep / name), (std::set<std::string>{"earlier"}));
  EXPECT_EQ(text_of(keep / name / "earlier"), "e");
}

TEST(KeepFailed, ABadDirectoryStopsTheRunBeforeAnyCase) {
  hc::platform::TempDir temp = make_temp();
  const fs::path file = temp.path() / "a file";
  ASSERT_TRUE(hc::platform::write_file(file, "").ok());
  struct Row {
    std::string value;
    std::string message;
  };
  const Row rows[] = {
      {"", "HOOK_CHAIN_KEEP_FAILED is empty, should name a directory."},
      {utf8_of(file), "HOOK_CHAIN_KEEP_FAILED is `" + utf8_of(file) +
                          "`, should be a directory that exists or can be made: "},
      {utf8_of(file / "below"), "HOOK_CHAIN_KEEP_FAILED is `" + utf8_of(file / "below") +
                                    "`, should be a directory that exists or can be made: "},
  };
  std::vector<Row> all(std::begin(rows), std::end(rows));
  // A directory is not a flag: a name that is not text is refused, not taken as absent.
  if (!on_windows)
    all.push_back({"kept-\xFF", "HOOK_CHAIN_KEEP_FAILED is not valid UTF-8, should name a directory."});
  for (const Row& row : all) {
    const ProgramRun run = run_program(HOOK_CHAIN_FAULTY, {"--test-threads", "1"},
                                       {{"HOOK_CHAIN_KEEP_FAILED", row.value}}, temp.path());
    EXPECT_EQ(run.status, 101) << row.value;
    EXPECT_EQ(run.out, "") << row.value;
    const std::string place = "stopped with a failure at runner" +
                              std::string(1, static_cast<char>(fs::path::preferred_separator)) +
                              "run_cases.cpp:";
    EXPECT_NE(run.err.find(place), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n" + row.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"a file"}));
}

// The same directory spelt in the ways users and CI systems spell it: forward slashes on
// Windows, "." and ".." in it, relative to the working directory. Each keeps whole cases there,
// twice over, and leaves nothing else.
TEST(KeepFailed, EverySpellingOfTheDirectoryKeepsWholeCasesThere) {
  const std::string name = "hook_check_no_messages_returns_empty";
  struct Row {
    const char* what;
    std::function<std::string(const fs::path&)> spelling;  // of temp/kept, given temp
  };
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  // clang-format off
  const Row rows[] = {
      {"forward slashes", [](const fs::path& temp) {
         std::string text = utf8_of(temp / "kept");
         std::replace(text.begin(), text.end(), '\\', '/');
         return text;
       }},
      {"a step down and back", [&](const fs::path& temp) { return utf8_of(temp) + separator + "sub" + separator + ".." + separator + "kept"; }},
      {"a dot", [&](const fs::path& temp) { return utf8_of(temp) + separator + "." + separator + "kept"; }},
      {"relative, with a dot", [&](const fs::path&) { return "." + separator + "kept"; }},
  };
  // clang-format on
  const fs::path working = fs::current_path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hc::platform::TempDir temp = make_temp();
    const fs::path homes = temp.path() / "homes";
    fs::create_directory(homes);
    const std::string value = row.spelling(temp.path());
    fs::current_path(temp.path());
    ProgramRun runs[2];
    for (ProgramRun& run : runs) {
      run = run_program(HOOK_CHAIN_FAULTY, {"--exact", name},
                        {{"HOOK_CHAIN_FAULT", kFault}, {"HOOK_CHAIN_KEEP_FAILED", value}}, homes);
    }
    fs::current_path(working);
    for (const ProgramRun& run : runs) {
      EXPECT_EQ(run.status, 101) << value << "\n" << run.out << run.err;
      EXPECT_EQ(run.err, "") << value;
      EXPECT_NE(run.out.find("kept in "), std::string::npos) << value << "\n" << run.out;
    }
    const fs::path kept = temp.path() / "kept";
    EXPECT_EQ(entries(kept), (std::set<std::string>{name})) << value;
    EXPECT_EQ(entries(kept / name / "runs" / "1-hook-check"),
              (std::set<std::string>{"command", "environment", "exit-code", "home-before", "stderr", "stdin",
                                     "stdout", on_windows ? "replay.cmd" : "replay.sh"}))
        << value;
    EXPECT_TRUE(entries(homes).empty()) << value;
  }
}

}  // namespace
