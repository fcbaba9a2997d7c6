// The junit document read back by a real XML parser: awkward outputs, names and notes come back
// as they went in, with what XML cannot hold replaced by U+FFFD.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "report_script.hpp"

namespace hc::report_test {
namespace {

using namespace std::string_literals;

// What the tests compare of one test case element. A missing attribute or element leaves its field
// empty, so it looks the same as one that is present but empty.
struct ParsedCase {
  std::string name;
  std::string failure_message;
  std::string system_out;
};

// libxml2 returns null for an attribute that is not there, and building a std::string from null is
// undefined, so null becomes an empty string.
std::string as_string(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// xmlGetProp hands out an allocated copy that the caller must release, so the text is copied into
// a string before xmlFree.
std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = as_string(value);
  xmlFree(value);
  return text;
}

bool named_element(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && as_string(node->name) == name;
}

// The test cases of a well-formed document; fails the test when the parser rejects it.
std::vector<ParsedCase> parse_cases(const std::string& document) {
  std::vector<ParsedCase> cases;
  // The file name is just a label for the document; nothing is opened. The options keep the parser
  // off the network and stop it printing its own errors, since the check below reports them with
  // the whole document.
  xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "report.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr) << "not well-formed: " << document;
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded above
  // and an empty list goes back. The caller's check of the count then stops the test.
  if (doc == nullptr) return cases;
  xmlNode* suites = xmlDocGetRootElement(doc);
  EXPECT_TRUE(named_element(suites, "testsuites"));
  for (xmlNode* suite = suites->children; suite != nullptr; suite = suite->next) {
    if (!named_element(suite, "testsuite")) continue;
    for (xmlNode* node = suite->children; node != nullptr; node = node->next) {
      if (!named_element(node, "testcase")) continue;
      ParsedCase parsed;
      parsed.name = attribute(node, "name");
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (named_element(child, "failure")) parsed.failure_message = attribute(child, "message");
        if (named_element(child, "system-out")) {
          // Joins the CDATA sections and the character references between them into one text,
          // which undoes the splitting done by the writer. The result is allocated and has to be
          // freed here.
          xmlChar* content = xmlNodeGetContent(child);
          parsed.system_out = as_string(content);
          xmlFree(content);
        }
      }
      cases.push_back(parsed);
    }
  }
  // Releases the whole tree. The parsed cases hold copies, so they stay valid.
  xmlFreeDoc(doc);
  return cases;
}

TEST(JunitDocument, OutputsNamesAndNotesSurviveAnXmlParser) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    std::string output;
    std::string read_back;
  };
  // Valid markup characters come back unchanged. Control characters and U+FFFF, which is
  // well-formed UTF-8 but not an XML character, come back as U+FFFD. An XML reader folds a raw CR
  // LF into one LF, so the Windows row fails if the pair is written as it stands. The s suffix on
  // the zero byte row keeps the bytes after the zero.
  const std::vector<Row> rows = {
      {"a]]>b", "a]]>b"},
      {"]]]>]]>]]", "]]]>]]>]]"},
      {"<?xml version=\"1.0\"?><?pi?>", "<?xml version=\"1.0\"?><?pi?>"},
      {"quotes \" ' and & <tag> &amp;", "quotes \" ' and & <tag> &amp;"},
      {"l1\nl2\n\n\nl5\n", "l1\nl2\n\n\nl5\n"},
      {"\n", "\n"},
      {"windows\r\nlines\r\n", "windows\r\nlines\r\n"},  // CR LF survives the reader
      {"\x1b[31mred\x1b[0m", fffd + "[31mred" + fffd + "[0m"},
      {"nul\0 bell\a tab\t"s, "nul" + fffd + " bell" + fffd + " tab\t"},
      {"\xff\xfe bad \xe2\x82", fffd + fffd + " bad " + fffd},
      {"\xEF\xBF\xBF non-character", fffd + " non-character"},
      {"keeps <![CDATA[\nmarkup", "keeps <![CDATA[\nmarkup"},
      {"<![CDATA[]]>", "<![CDATA[]]>"},
  };
  // named() takes a view, so the list of names is complete, and its strings stay in place, before
  // the first spec is made from them.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) names.push_back("case_" + std::to_string(i));
  std::vector<CaseSpec> case_specs;
  for (const std::string& name : names) case_specs.push_back(named(name));
  // A reader turns a raw tab or line break in an attribute into a space. The tab here and the line
  // break in the note below come back only if they are written as character references.
  const CaseSpec odd = named("odd & <name> \"quoted\"\ttab");

  // The total covers one case for each row plus the odd one added last.
  Script script{rows.size() + 1, 0, std::nullopt, {}, nanoseconds(0)};
  // Each step stores a pointer to its spec, so case_specs must not grow once this loop has
  // started.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    script.steps.push_back(finished(case_specs[i], outcome(Kind::failed), rows[i].output));
  }
  script.steps.push_back(
      finished(odd, outcome(Kind::failed_with_note, "expected \"a\" <b> & 'c'\nsecond line\x01"), "x"));

  runner::WriterSettings settings;
  // The default settings do not show the output of passed cases, which is why the cases are
  // scripted as failed.
  const Report report = drive(runner::Format::junit, settings, script);
  const std::vector<ParsedCase> cases = parse_cases(report.text);
  // A document that could not be parsed gives no cases, and this stops the test before they are
  // indexed.
  ASSERT_EQ(cases.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(cases[i].name, names[i]);
    EXPECT_EQ(cases[i].system_out, rows[i].read_back) << "output row " << i;
  }
  EXPECT_EQ(cases.back().name, "odd & <name> \"quoted\"\ttab");
  EXPECT_EQ(cases.back().failure_message, "expected \"a\" <b> & 'c'\nsecond line" + fffd);
}

}  // namespace
}  // namespace hc::report_test
