// Replay scripts. The POSIX one quotes every value in single quotes, inside which the shell
// gives every byte its literal meaning; only a single quote itself needs the '\'' dance. The
// Windows one embeds no value the command interpreter could read as syntax: see
// windows_replay_script.
#include "driver/replay_script.hpp"

#include <filesystem>

namespace hc::driver {
namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == L'\\';

std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool is_shell_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The value as a shell word: the copy's path in place of the home, the rest quoted.
std::string posix_value(std::string_view value, const std::optional<std::string>& home) {
  if (home) {
    if (const auto rest = below_home(value, *home)) return rest->empty() ? "\"$copy\"" : "\"$copy\"" + single_quoted(*rest);
  }
  return single_quoted(value);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// One argument as the C runtime reads a command line back: quoted, n backslashes before a quote
// doubled plus one, trailing ones doubled.
std::string argv_quoted(std::string_view argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// An argument made safe for the command interpreter, which passes an external program's
// command line on as it reads it once carets are taken out: '%' is doubled, and every quote and
// operator gets a caret, so the interpreter's own quote state never opens and no character of
// the argument can end the command or redirect it. Delayed expansion stays off, so '!' is plain.
std::string cmd_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    if (std::string_view("\"&|<>()^").find(c) != std::string_view::npos) escaped += '^';
    escaped += c;
  }
  return escaped;
}

// Text for inside the interpreter's quotes, where only '%' means something.
std::string percent_doubled(std::string_view text) {
  std::string doubled;
  for (const char c : text) {
    if (c == '%') doubled += '%';
    doubled += c;
  }
  return doubled;
}

}  // namespace

std::optional<std::string_view> below_home(std::string_view value, std::string_view home) {
  if (home.empty() || !value.starts_with(home)) return std::nullopt;
  const std::string_view rest = value.substr(home.size());
  if (rest.empty() || rest.front() == '/' || (kWindows && rest.front() == '\\')) return rest;
  return std::nullopt;
}

std::string_view replay_script_name() { return kWindows ? "replay.cmd" : "replay.sh"; }

std::string replay_script(const ReplayRun& run) {
  return kWindows ? windows_replay_script(run) : posix_replay_script(run);
}

std::string posix_replay_script(const ReplayRun& run) {
  std::string script =
      "#!/bin/sh\n"
      "# Replays one tool run of a failed case: the same program, arguments, variables and standard\n"
      "# input, against a fresh copy of the home as it was just before the run. Run it from any\n"
      "# directory; the tool's output and exit code pass through. 125: the replay itself failed.\n"
      "here=$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd) || exit 125\n"
      "copy=$(mktemp -d \"${TMPDIR:-/tmp}/hook_chain-replay.XXXXXX\") || exit 125\n"
      "if [ -d \"$here/home-before\" ]; then\n"
      "  cp -RP -- \"$here/home-before/.\" \"$copy/\" || exit 125\n"
      "fi\n"
      "printf 'replay: the home is copied to %s\\n' \"$copy\" >&2\n";
  std::string unusual;  // variables whose names the shell cannot export, given through env
  for (const auto& [name, value] : run.environment) {
    if (is_shell_name(name)) {
      script += "export " + name + "=" + posix_value(value, run.home) + "\n";
    } else {
      unusual += " " + single_quoted(name + "=") + posix_value(value, run.home);
    }
  }
  script += "exec";
  if (!unusual.empty()) script += " env" + unusual;
  script += " " + single_quoted(run.program);
  for (const std::string& argument : run.arguments) script += " " + single_quoted(argument);
  script += " < \"$here/stdin\"\n";
  return script;
}

}  // namespace hc::driver

namespace hc::driver {

// The variables come from the saved `environment` file, read by `for /f`: a FOR variable's text
// is put in after the interpreter has read the line's syntax, so no character of a value can
// act as an operator. The input comes from the saved `stdin`. Only the program and its
// arguments are written into the script, quoted for the C runtime and escaped for the
// interpreter; and the home variables, as the copy's path plus their rest below the home.
std::string windows_replay_script(const ReplayRun& run) {
  bool needs_utf8 = !is_ascii(run.program);
  // A Windows path holds no quote: in plain quotes the interpreter sees it as one word.
  std::string command = "\"" + percent_doubled(run.program) + "\"";
  for (const std::string& argument : run.arguments) {
    if (has_line_break_or_nul(argument)) {
      return "@echo off\r\n"
             "rem An argument of this run holds a line break, which no command line of this\r\n"
             "rem interpreter can pass on.\r\n"
             ">&2 echo replay: this run cannot be replayed from the command interpreter\r\n"
             "exit /b 125\r\n";
    }
    needs_utf8 = needs_utf8 || !is_ascii(argument);
    command += " " + cmd_escaped(argv_quoted(argument));
  }
  std::string home_lines;
  for (const auto& [name, value] : run.environment) {
    needs_utf8 = needs_utf8 || !is_ascii(name) || !is_ascii(value);
    if (!run.home) continue;
    const auto rest = below_home(value, *run.home);
    // A rest the interpreter could misread stays as the file gives it; a path never holds one.
    if (!rest || rest->find_first_of("\"\r\n") != std::string_view::npos || name.find_first_of("\"=%\r\n") != std::string::npos) {
      continue;
    }
    home_lines += "set \"" + name + "=%HC_COPY%\\home" + percent_doubled(*rest) + "\"\r\n";
  }
  std::string script =
      "@echo off\r\n"
      "rem Replays one tool run of a failed case: the same program, arguments, variables and\r\n"
      "rem standard input, against a fresh copy of the home as it was just before the run. Run it\r\n"
      "rem from any directory; the tool's output and exit code pass through. 125: the replay\r\n"
      "rem itself failed.\r\n"
      "setlocal EnableExtensions DisableDelayedExpansion\r\n"
      "set \"HC_HERE=%~dp0\"\r\n"
      "set \"HC_CP=\"\r\n";
  // The variables' file and the command line hold UTF-8; the interpreter reads each line, and
  // for /f each file line, in the console's code page. Switched only for those lines.
  const std::string utf8_on = needs_utf8 ? "for /f \"tokens=2 delims=:.\" %%C in ('chcp') do set \"HC_CP=%%C\"\r\n"
                                           "chcp 65001 >nul\r\n"
                                         : "";
  script +=
      "set \"HC_TRIES=0\"\r\n"
      ":fresh\r\n"
      "set /a HC_TRIES+=1\r\n"
      "if %HC_TRIES% gtr 50 goto failed\r\n"
      "set \"HC_COPY=%TEMP%\\hook_chain-replay-%RANDOM%%RANDOM%\"\r\n"
      "mkdir \"%HC_COPY%\" 2>nul\r\n"
      "if errorlevel 1 goto fresh\r\n"
      "mkdir \"%HC_COPY%\\home\"\r\n"
      "if errorlevel 1 goto failed\r\n"
      "if exist \"%HC_HERE%home-before\\*\" (\r\n"
      "  xcopy \"%HC_HERE%home-before\" \"%HC_COPY%\\home\\\" /E /I /H /K /Q /Y >nul\r\n"
      "  if errorlevel 2 goto failed\r\n"
      ")\r\n"
      // The input and the variables are read from copies beside the home: a for /f over, or a
      // redirection from, a path with a quote or a non-ASCII letter fails in some interpreters.
      "xcopy \"%HC_HERE%stdin\" \"%HC_COPY%\\\" /H /K /Q /Y >nul\r\n"
      "if errorlevel 1 goto failed\r\n"
      "xcopy \"%HC_HERE%environment\" \"%HC_COPY%\\\" /H /K /Q /Y >nul\r\n"
      "if errorlevel 1 goto failed\r\n"
      "setlocal EnableDelayedExpansion\r\n"
      ">&2 echo replay: the home is copied to !HC_COPY!\\home\r\n"
      "endlocal\r\n" +
      utf8_on +
      "for /f \"usebackq delims=\" %%L in (\"%HC_COPY%\\environment\") do set \"%%L\"\r\n" +
      home_lines + command + " < \"%HC_COPY%\\stdin\"\r\n"
      "set \"HC_STATUS=%ERRORLEVEL%\"\r\n"
      "if defined HC_CP chcp %HC_CP% >nul\r\n"
      "exit /b %HC_STATUS%\r\n"
      ":failed\r\n"
      ">&2 echo replay: the home could not be copied\r\n"
      "if defined HC_CP chcp %HC_CP% >nul\r\n"
      "exit /b 125\r\n";
  return script;
}

}  // namespace hc::driver
