// The help: a usage line, one row per listed option of the option table, and fixed notes.
#include "runner/cli/help_text.hpp"

#include <span>
#include <vector>

#include "runner/cli/option_table.hpp"
#include "runner/report/report_forms.hpp"

namespace hc::runner {
namespace {

// Builds the help as one string by appending: the usage line, a row for each listed option in
// table order, then the notes. A row has a left part (letter, name, hint) padded to the
// description column, and a description wrapped to the width beside it, so descriptions end by
// character 78 unless a single word is too long. Padding and wrapping both count characters, not
// bytes, to keep the column straight for text beyond ASCII.
constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// Appended as it stands, without going through wrap, so its line breaks and indents have to be set
// by hand.
constexpr std::string_view closing_notes =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    plain        Takes no arguments; passes by returning normally.\n"
    "    benchmark    Measured only with --bench; this program registers none.\n"
    "    should-fail  Passes only if it stops with a failure, optionally one whose\n"
    "                 message contains a given text.\n"
    "    ignored      Skipped unless run with --ignored or --include-ignored.\n";

// Unlike std::isspace, this ignores the locale and takes negative char values without harm, so
// bytes of multi-byte characters count as part of a word.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Width on screen, counted in characters rather than bytes.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are skipped: C3 A9 counts as 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::vector<std::string_view> split(std::string_view text, bool (*is_separator)(char)) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one past the end to push the last piece. Separators side by side give empty pieces, and
  // an empty text gives one empty piece. The pieces are views into `text`.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Each line of the description packed greedily into rows of at most 54 characters.
std::vector<std::string> wrap(std::string_view description) {
  while (!description.empty() && is_space(description.front())) description.remove_prefix(1);
  while (!description.empty() && is_space(description.back())) description.remove_suffix(1);
  std::vector<std::string> rows;
  for (const std::string_view line : split(description, [](char c) { return c == '\n'; })) {
    std::string row;
    for (const std::string_view word : split(line, is_space)) {
      // Dropping empty pieces makes a run of spaces count as one.
      if (word.empty()) continue;
      // The 1 is the joining space: a row of 50 takes a word of 3 (54) but not one of 4 (55). A
      // word longer than the width stands uncut on a row of its own.
      if (!row.empty() && char_count(row) + 1 + char_count(word) > description_width) {
        rows.push_back(std::move(row));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        row.clear();
      }
      if (!row.empty()) row += ' ';
      row += word;
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// The --format row names every report form: the hint joins their names, and the description
// has a line "{name} = {help}" per form, a semicolon ending each but the last.
std::string format_hint() { return report_form_names("|", "|"); }

std::string format_description(std::string_view first_line) {
  std::string text(first_line);
  const std::span<const ReportForm> forms = report_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // The line break before each form makes wrap start it on a new row.
    text.append("\n").append(forms[i].name).append(" = ").append(forms[i].help);
    if (i + 1 < forms.size()) text.append(";");
  }
  return text;
}

std::string option_row(const OptionSpec& option_spec) {
  const bool format_row = option_spec.id == OptionId::format;
  const std::string hint = format_row ? format_hint() : std::string(option_spec.hint);
  const std::string description =
      format_row ? format_description(option_spec.description) : std::string(option_spec.description);
  std::string row = "    ";
  if (option_spec.letter != '\0') {
    row += '-';
    row += option_spec.letter;
    row += option_spec.name.empty() ? " " : ", ";
  } else {
    // As wide as "-h, ", so long names line up with or without a letter.
    row += "    ";
  }
  if (!option_spec.name.empty()) {
    row += "--";
    row += option_spec.name;
    row += ' ';
  }
  row += hint;
  const std::string indent(description_column, ' ');
  // Strictly less, so at least one space parts the hint from the description. "    -h, --help "
  // has 15 characters and gets 9 more; a left part of 24 or more puts the description on the next
  // line.
  if (char_count(row) < description_column) {
    row.append(description_column - char_count(row), ' ');
  } else {
    row += '\n';
    row += indent;
  }
  const std::vector<std::string> rows = wrap(description);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) row += "\n" + indent;
    row += rows[i];
  }
  return row;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& option_spec : option_table) {
    // Only the help leaves such an option out; the scan of the command line does not look at
    // `listed` and still accepts it.
    if (!option_spec.listed) continue;
    text += option_row(option_spec);
    text += '\n';
  }
  // The last row already ended its line, so these make two blank lines before the notes.
  text += "\n\n";
  text += closing_notes;
  return text;
}

}  // namespace hc::runner
