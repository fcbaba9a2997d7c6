// Replay scripts. The POSIX one quotes every value in single quotes, inside which the shell
// gives every byte its literal meaning; only a single quote itself needs the '\'' dance. The
// Windows one (replay_cmd_template.hpp) embeds no value the command interpreter could read as
// syntax: see windows_replay_script.
#include "driver/replay_script.hpp"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>

#include "driver/replay_cmd_template.hpp"
#include "platform/script_shell.hpp"

namespace hc::driver {
namespace {

constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == L'\\';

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
    if (const auto rest = below_home(value, *home))
      return rest->empty() ? "\"$copy\"" : "\"$copy\"" + single_quoted(*rest);
  }
  return single_quoted(value);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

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
  if (rest.empty() || rest.front() == '/' || (kBackslashSeparates && rest.front() == '\\')) return rest;
  return std::nullopt;
}

std::string_view replay_script_name() {
  return platform::native_script_shell() == platform::ScriptShell::windows_cmd ? "replay.cmd" : "replay.sh";
}

std::string replay_script(const ReplayRun& run) {
  return platform::native_script_shell() == platform::ScriptShell::windows_cmd ? windows_replay_script(run)
                                                                               : posix_replay_script(run);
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
namespace {

// The template with each {{NAME}} replaced by its value and its lines ended in "\r\n". A slot
// the template has that `values` lacks, or the reverse, is a mistake in this file.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string script;
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 2, "{{") == 0) {
      const std::size_t end = text.find("}}", at);
      const std::string_view name = text.substr(at + 2, end - at - 2);
      const auto value =
          std::find_if(values.begin(), values.end(), [&](const auto& slot) { return slot.first == name; });
      if (end == std::string_view::npos || value == values.end())
        throw std::logic_error("replay.cmd template: a slot without a value");
      script += value->second;
      ++used;
      at = end + 2;
      continue;
    }
    if (text[at] == '\n') script += '\r';
    script += text[at++];
  }
  if (used != values.size()) throw std::logic_error("replay.cmd template: a value without its slot");
  return script;
}

// Why a text cannot be put in the script, or nullopt. A line break, a NUL or a Ctrl-Z (which
// the interpreter reads as the end of a line) would end the command early in the script, or
// end a line of the variables' file in the middle of a value, whose rest then sets a variable
// of its own choosing.
std::optional<std::string> unsafe_byte(std::string_view text, const std::string& what) {
  for (const char c : text) {
    if (c == '\r' || c == '\n') return what + " holds a line break";
    if (c == '\0') return what + " holds a NUL byte";
    if (c == '\x1A') return what + " holds a Ctrl-Z byte, which ends a line there";
  }
  return std::nullopt;
}

std::optional<std::string> why_not_replayable(const ReplayRun& run) {
  if (auto why = unsafe_byte(run.program, "the program")) return why;
  for (std::size_t i = 0; i < run.arguments.size(); ++i) {
    if (auto why = unsafe_byte(run.arguments[i], "argument " + std::to_string(i + 1))) return why;
  }
  for (const auto& [name, value] : run.environment) {
    if (auto why = unsafe_byte(name, "a variable's name")) return why;
    if (auto why = unsafe_byte(value, "the variable " + name)) return why;
  }
  return std::nullopt;
}

}  // namespace

// The variables come from the saved `environment` file, read by `for /f`: a FOR variable's text
// is put in after the interpreter has read the line's syntax, so no character of a value can
// act as an operator. The input comes from the saved `stdin`. Only the program and its
// arguments are written into the script, quoted for the C runtime and escaped for the
// interpreter; and the home variables, as the copy's path plus their rest below the home.
// A run holding a byte that would break a line is refused: the script then says why and runs
// nothing.
std::string windows_replay_script(const ReplayRun& run) {
  if (const auto why = why_not_replayable(run)) {
    // The name of a variable is the run's text: the reason names it only when it is plain.
    std::string reason = *why;
    for (const char c : reason) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == ' ' || c == ',' || c == '-';
      if (!plain) {
        reason = "a variable holds a line break, a NUL or a Ctrl-Z byte";
        break;
      }
    }
    return filled(kRefusedReplayCmdTemplate, {{"WHY", reason}});
  }
  bool needs_utf8 = !is_ascii(run.program);
  // A Windows path holds no quote: in plain quotes the interpreter sees it as one word.
  std::string command = "\"" + percent_doubled(run.program) + "\"";
  for (const std::string& argument : run.arguments) {
    needs_utf8 = needs_utf8 || !is_ascii(argument);
    command += " " + cmd_escaped(argv_quoted(argument));
  }
  std::string home_lines;
  for (const auto& [name, value] : run.environment) {
    needs_utf8 = needs_utf8 || !is_ascii(name) || !is_ascii(value);
    if (!run.home) continue;
    const auto rest = below_home(value, *run.home);
    // A rest the interpreter could misread stays as the file gives it; a path never holds one.
    if (!rest || rest->find('"') != std::string_view::npos ||
        name.find_first_of("\"=%") != std::string::npos) {
      continue;
    }
    home_lines += "set \"" + name + "=%HC_COPY%\\home" + percent_doubled(*rest) + "\"\r\n";
  }
  // The variables' file and the command line hold UTF-8; the interpreter reads each line, and
  // for /f each file line, in the console's code page. Switched only for those lines.
  const std::string_view utf8_on =
      needs_utf8
          ? "for /f \"tokens=2 delims=:.\" %%C in ('\"%HC_SYSTEM%\\chcp.com\"') do set \"HC_CP=%%C\"\r\n"
            "\"%HC_SYSTEM%\\chcp.com\" 65001 >nul\r\n"
          : "";
  return filled(kReplayCmdTemplate,
                {{"UTF8_ON", utf8_on}, {"HOME_VARIABLES", home_lines}, {"COMMAND", command}});
}

}  // namespace hc::driver
