// A kept tool run replayed by the platform's own shell, with helper_tool as the tool: arguments,
// variables and input that a shell would read as syntax reach the tool unchanged, the home
// variables point at the fresh copy (a sibling of the home stays as it was), and the exit code
// passes through. Everything lives under a
// directory whose name holds a space, a quote and a non-ASCII letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "case_api/kept_case.hpp"
#include "driver/replay_script.hpp"
#include "driver/run_tool.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hc::platform::path_from_utf8;
using hc::platform::utf8_of;
using hc::test::helper_run;
using hc::test::kOddName;
using hc::test::on_windows;

struct Replayed {
  int status = -1;
  std::string out;
  std::string err;
};

Replayed replay(const fs::path& run_dir, const fs::path& temp) {
  std::vector<std::pair<std::string, std::string>> environment = {
      {"TMPDIR", utf8_of(temp)}, {"TMP", utf8_of(temp)}, {"TEMP", utf8_of(temp)}};
  auto child = hc::platform::Child::start(hc::test::replay_child(run_dir, std::move(environment)));
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().describe());
  if (!child) return {};
  child.value().close_input();
  auto output = child.value().drain();
  auto status = child.value().wait();
  if (!output || !status) return {};
  return {status.value(), output.value().out.str(), output.value().err.str()};
}

// The copy a replay made: the one "hook_chain-replay-" directory in `copies` (the command
// interpreter may leave files of its own there). Standard error names it too, but in the
// console's code page on Windows.
fs::path only_entry(const fs::path& copies) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(copies)) {
    if (utf8_of(entry.path().filename()).starts_with("hook_chain-replay")) found.push_back(entry.path());
  }
  EXPECT_EQ(found.size(), 1U);
  // On Windows the copy holds the home and the input and variables the script reads.
  if (found.empty()) return fs::path();
  return on_windows ? found.front() / "home" : found.front();
}

std::string text_of(const fs::path& file) {
  auto bytes = hc::platform::read_file(file);
  EXPECT_TRUE(bytes.ok()) << utf8_of(file) << ": " << (bytes ? "" : bytes.error().describe());
  return bytes ? bytes.value() : "";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(ReplayScript, TheToolGetsTheSameArgumentsVariablesAndInputAgain) {
  hc::platform::TempDir temp = hc::platform::TempDir::create("replay-script-test-").value();
  const fs::path odd = temp.path() / path_from_utf8(kOddName);
  const fs::path home = odd / "home";
  fs::create_directories(home / ".qem");
  ASSERT_TRUE(hc::platform::write_file(home / ".qem" / "mark", "m").ok());
  fs::create_directories(odd / "kept");
  hc::case_api::KeptCase kept(odd / "kept");

  // Words a shell would act on; a line break only where a command line can carry one.
  // Non-ASCII letters in arguments and values only natively: wine's interpreter ignores the
  // script's switch to UTF-8 (chcp 65001), which the Windows one honours.
  const std::string letter = on_windows ? "e" : "\xC3\xA9";
  std::vector<std::string> odd_arguments = {"it's",
                                            "a \"b\" $(touch x) `y` %PATH% ^& |<>() " + letter + " !x!",
                                            "",
                                            "-x",
                                            "back\\slash\\",
                                            "ends in a quote\"",
                                            "\"",
                                            "\\\"%"};
  if (!on_windows) odd_arguments.push_back("two\nlines");
  const std::string odd_value = "$HOME 'q' \"d\" %PATH% ^& !x! " + letter;
  struct Row {
    std::vector<std::string> arguments;
    std::string input;
  };
  // A sibling that merely starts with the home's text is no path below it: it stays as it was.
  // Only natively, as its value holds the directory's non-ASCII letters.
  // A variable whose line in the variables' file starts with ';', which for /f skips unless told.
  std::vector<std::string> echo_args = {"echo", "env",      "ODD", "env", ";SEMI",
                                        "env",  "QEM_HOME", "env", "HOME"};
  if (!on_windows) echo_args.insert(echo_args.end(), {"env", "SIBLING"});
  echo_args.push_back("args");
  echo_args.insert(echo_args.end(), odd_arguments.begin(), odd_arguments.end());
  const Row rows[] = {
      {echo_args, std::string("in\0put \xFF\r\n$(x)", 15)},
      {{"echo", "exit", "3"}, "three"},
  };
  std::vector<hc::driver::ToolOutput> originals;
  {
    const hc::case_api::KeptCaseGuard keeping(&kept);
    for (const Row& row : rows) {
      hc::driver::ToolRun run = helper_run(row.arguments, row.input);
      run.home = home;
      run.environment_overrides = {
          {"HOME", utf8_of(home)}, {"QEM_HOME", utf8_of(home / ".qem")}, {"ODD", odd_value}, {";SEMI", ";v"}};
      if (!on_windows) run.environment_overrides.emplace_back("SIBLING", utf8_of(home) + "-other");
      originals.push_back(hc::driver::run_tool(run));
    }
  }
  ASSERT_FALSE(kept.first_error().has_value()) << *kept.first_error();
  const std::string run_names[] = {"1-echo", "2-echo"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(run_names[i]);
    const fs::path dir = kept.dir() / "runs" / run_names[i];
    const std::string out = text_of(dir / "stdout");
    EXPECT_EQ(text_of(dir / "stdin"), rows[i].input);
    EXPECT_EQ(text_of(dir / "exit-code"), std::to_string(originals[i].exit_code) + "\n");

    const fs::path copies = odd / ("copies-" + std::to_string(i));
    fs::create_directories(copies);
    const Replayed replayed = replay(dir, copies);
    EXPECT_EQ(replayed.status, originals[i].exit_code) << replayed.err;
    EXPECT_EQ(replayed.err.rfind("replay: the home is copied to ", 0), 0U) << replayed.err;
    const fs::path copy = only_entry(copies);
    ASSERT_FALSE(copy.empty());
    if (!on_windows) {
      EXPECT_NE(replayed.err.find(utf8_of(copy)), std::string::npos) << replayed.err;
    }
    EXPECT_EQ(text_of(copy / ".qem" / "mark"), "m");
    // The same bytes, but for the home: the replay's variables name the copy.
    EXPECT_EQ(replaced(replayed.out, utf8_of(copy), utf8_of(home)), out);
    if (i == 0) {
      EXPECT_NE(replayed.out.find("QEM_HOME=" + utf8_of(copy / ".qem")), std::string::npos) << replayed.out;
      if (!on_windows) {
        EXPECT_NE(replayed.out.find("SIBLING=" + utf8_of(home) + "-other"), std::string::npos)
            << replayed.out;
      }
    }
  }
  // The first run's output holds each odd word exactly, after its NUL.
  const std::string first = text_of(kept.dir() / "runs" / "1-echo" / "stdout");
  EXPECT_NE(first.find("ODD=" + odd_value), std::string::npos) << first;
  EXPECT_NE(first.find(";SEMI=;v"), std::string::npos) << first;
  for (const std::string& argument : odd_arguments) {
    EXPECT_NE(first.find(argument + std::string(1, '\0')), std::string::npos) << argument;
  }
}

// A kept case whose directory an interruption removed gets nothing made again: the tool run's
// transcript is refused, and said to be, instead of remaking a half of the case beside the
// keep directory's whole ones.
TEST(ReplayScript, NothingIsMadeInAKeptCaseWhoseDirectoryIsGone) {
  hc::platform::TempDir temp = hc::platform::TempDir::create("replay-gone-test-").value();
  const fs::path home = temp.path() / "home";
  fs::create_directories(home);
  hc::case_api::KeptCase kept(temp.path() / "kept");
  {
    const hc::case_api::KeptCaseGuard keeping(&kept);
    hc::driver::ToolRun run = helper_run({"echo"}, "input");
    run.home = home;
    (void)hc::driver::run_tool(run);
  }
  EXPECT_FALSE(fs::exists(temp.path() / "kept"));
  ASSERT_TRUE(kept.first_error().has_value());
  EXPECT_NE(kept.first_error()->find("creating "), std::string::npos) << *kept.first_error();
}

// The command interpreter looks for a bare command name in the current directory first: replay.cmd
// run from a directory holding an xcopy.cmd and a chcp.cmd runs the system's own programs, never
// those. A value with a non-ASCII letter makes the script switch the code page, so chcp runs too.
TEST(ReplayScript, ACmdScriptRunsNoProgramOfTheDirectoryItRunsIn) {
  if (!on_windows) GTEST_SKIP() << "the POSIX shell looks for programs in PATH only";
  hc::platform::TempDir temp = hc::platform::TempDir::create("replay-planted-test-").value();
  const fs::path home = temp.path() / "home";
  fs::create_directories(home / ".qem");
  ASSERT_TRUE(hc::platform::write_file(home / ".qem" / "mark", "m").ok());
  fs::create_directories(temp.path() / "kept");
  hc::case_api::KeptCase kept(temp.path() / "kept");
  hc::driver::ToolOutput original;
  {
    const hc::case_api::KeptCaseGuard keeping(&kept);
    hc::driver::ToolRun run = helper_run({"echo", "env", "QEM_HOME"}, "input");
    run.home = home;
    run.environment_overrides = {{"QEM_HOME", utf8_of(home / ".qem")}, {"LETTER", "\xC3\xA9"}};
    original = hc::driver::run_tool(run);
  }
  ASSERT_FALSE(kept.first_error().has_value()) << *kept.first_error();
  const fs::path run_dir = kept.dir() / "runs" / "1-echo";
  ASSERT_NE(text_of(run_dir / "replay.cmd").find("chcp.com"), std::string::npos);

  const fs::path planted = temp.path() / "planted";
  fs::create_directories(planted);
  for (const char* name : {"xcopy.cmd", "xcopy.bat", "chcp.cmd", "chcp.bat"}) {
    ASSERT_TRUE(hc::platform::write_file(planted / name, "@echo %~nx0>>\"%~dp0ran\"\r\n").ok());
  }
  const fs::path copies = temp.path() / "copies";
  fs::create_directories(copies);
  const fs::path working = fs::current_path();
  fs::current_path(planted);
  const Replayed replayed = replay(run_dir, copies);
  fs::current_path(working);

  EXPECT_FALSE(fs::exists(planted / "ran")) << text_of(planted / "ran");
  EXPECT_EQ(replayed.status, original.exit_code) << replayed.err;
  const fs::path copy = only_entry(copies);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(text_of(copy / ".qem" / "mark"), "m");
  EXPECT_EQ(replayed.out, "inputQEM_HOME=" + utf8_of(copy / ".qem") + "\n") << replayed.out;
}

// Bytes that would end a line of replay.cmd, or of the variables' file it reads, refuse the
// script: it then runs nothing and says why. Checked on the text, so on every system.
TEST(ReplayScript, ACmdScriptRefusesWhatWouldBreakALine) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* why;  // nullptr: a script that replays
  };
  const std::string ctrl_z(1, '\x1A');
  // clang-format off
  const Row rows[] = {
      {"plain", {"hook-check", "a&b"}, {{"HUX_HOME", "C:\\h"}}, nullptr},
      {"Ctrl-Z in an argument", {"hook-check", "x" + ctrl_z + " & calc"}, {}, "argument 2 holds a Ctrl-Z byte"},
      {"line break in an argument", {"a\nb"}, {}, "argument 1 holds a line break"},
      {"line break in a value", {}, {{"HUX_HOME", "C:\\h\nPATH=C:\\evil"}}, "the variable HUX_HOME holds a line break"},
      {"carriage return in a value", {}, {{"HUX_HOME", "C:\\h\rX=1"}}, "the variable HUX_HOME holds a line break"},
      {"Ctrl-Z in a value", {}, {{"HUX_HOME", "a" + ctrl_z}}, "the variable HUX_HOME holds a Ctrl-Z byte"},
      {"line break in an odd name", {}, {{"A&B\nC", "v"}}, "a variable holds a line break, a NUL or a Ctrl-Z byte"},
  };
  // clang-format on
  for (const Row& row : rows) {
    const hc::driver::ReplayRun run{"C:\\tools\\hux.exe", row.arguments, row.environment, std::nullopt};
    const std::string script = hc::driver::windows_replay_script(run);
    if (row.why == nullptr) {
      EXPECT_NE(script.find("\"C:\\tools\\hux.exe\" ^\"hook-check^\" ^\"a^&b^\" < \"%HC_COPY%\\stdin\"\r\n"),
                std::string::npos)
          << row.name << "\n"
          << script;
      // The variables are read with '=' as the character that makes for /f skip a line, which no
      // line of the file starts with; its default, ';', would drop a name that starts with one.
      // wine's interpreter skips no such line, so the text is what can be checked.
      EXPECT_NE(
          script.find(
              "for /f \"usebackq eol== delims=\" %%L in (\"%HC_COPY%\\environment\") do set \"%%L\"\r\n"),
          std::string::npos)
          << script;
      continue;
    }
    EXPECT_NE(script.find(std::string("cannot be replayed from the command interpreter: ") + row.why),
              std::string::npos)
        << row.name << "\n"
        << script;
    EXPECT_NE(script.find("exit /b 125\r\n"), std::string::npos) << row.name;
    // Nothing of the run is in it: no program, no value, no byte that ends a line early.
    EXPECT_EQ(script.find("hux.exe"), std::string::npos) << row.name;
    EXPECT_EQ(script.find_first_of(std::string("\x1A\0", 2)), std::string::npos) << row.name;
    EXPECT_EQ(script.find("evil"), std::string::npos) << row.name;
    for (std::size_t at = script.find('\n'); at != std::string::npos; at = script.find('\n', at + 1)) {
      EXPECT_EQ(script[at - 1], '\r') << row.name;
    }
  }
}

// Every line that runs xcopy or chcp names the system's own file by its full path, found before
// the run's variables are set; a bare name is looked for in the current directory first (the
// planted row above shows that under wine). A non-ASCII argument brings in the chcp lines.
TEST(ReplayScript, ACmdScriptNamesTheSystemsProgramsByTheirFullPath) {
  const std::string script =
      hc::driver::windows_replay_script({"C:\\tools\\hux.exe", {"\xC3\xA9"}, {}, std::nullopt});
  const std::size_t system = script.find("\r\nset \"HC_SYSTEM=%SystemRoot%\\System32\"\r\n");
  ASSERT_NE(system, std::string::npos) << script;
  EXPECT_LT(system, script.find("%%L in ("));
  std::size_t uses = 0;
  for (std::size_t start = 0, end = 0; start < script.size(); start = end + 2) {
    end = std::min(script.find("\r\n", start), script.size());
    const std::string line = script.substr(start, end - start);
    if (line.rfind("rem ", 0) == 0) continue;
    for (const std::string name : {"xcopy", "chcp"}) {
      for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1), ++uses) {
        const std::string full = "\"%HC_SYSTEM%\\" + name + (name == "xcopy" ? ".exe\"" : ".com\"");
        EXPECT_TRUE(at >= 13 && line.compare(at - 13, full.size(), full) == 0) << line;
      }
    }
  }
  EXPECT_EQ(uses, 7U) << script;
}

}  // namespace
