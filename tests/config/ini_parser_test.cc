/*
 * Feeds short INI texts straight to IniParser::parse and compares the sections and defaults it
 * returns, or the full text of the ConfigurationError it throws. Each test walks a table, and a
 * row's name is printed when that row fails. No file is opened here: "hb.ini" is only the name
 * that the messages must quote.
 */
#include "config/ini_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/configuration_error.h"

namespace metering_heartbeat::config {
namespace {

using Sections = std::map<std::string, IniKeys, std::less<>>;

// In the continuation case the indented b belongs to k, so the empty line between them stays and
// gives "a\n\nb", while the two empty lines before j are dropped. Key names come back in lower
// case, as MaxBytes does, but section names do not.
TEST(IniParserTest, EachLineIsTakenByTheFirstRuleThatFits) {
  static const struct {
    const char* name;
    const char* text;
    Sections sections;
    // Keys under [DEFAULT] are expected here only. They are neither listed as a section nor copied
    // into others, so [S] stays empty in the last row.
    IniKeys defaults;
  } kCases[] = {
      {"key lines with either separator, blanks trimmed",
       "[Output]\n  Path = a.json  \nMaxBytes: 5\n",
       {{"Output", {{"path", "a.json"}, {"maxbytes", "5"}}}},
       {}},
      {"split at the first separator",
       "[S]\nurl = http://h:80/?a=b\n",
       {{"S", {{"url", "http://h:80/?a=b"}}}},
       {}},
      {"empty value", "[S]\nkey =\n", {{"S", {{"key", ""}}}}, {}},
      {"comments, also indented and inside a value",
       "# c\n[S]\n; c\nk = v\n  # c\n  w\n",
       {{"S", {{"k", "v\nw"}}}},
       {}},
      {"continuation keeps inner empty lines, not trailing ones",
       "[S]\nk = a\n\n  b\n\n\nj = c\n",
       {{"S", {{"k", "a\n\nb"}, {"j", "c"}}}},
       {}},
      {"CR LF and CR line ends", "[S]\r\na = 1\rb = 2\r\n", {{"S", {{"a", "1"}, {"b", "2"}}}}, {}},
      {"text after the header's bracket is ignored",
       "[S] tail\nk = v\n",
       {{"S", {{"k", "v"}}}},
       {}},
      {"section names keep their case", "[out]\n[Out]\n", {{"out", {}}, {"Out", {}}}, {}},
      {"DEFAULT holds the defaults", "[DEFAULT]\nZone = eu\n[S]\n", {{"S", {}}}, {{"zone", "eu"}}},
  };
  for (const auto& c : kCases) {
    const IniContents contents = IniParser::parse(c.text, "hb.ini");
    // Whole maps are compared, so a surplus section or key fails a row just as a missing one does.
    EXPECT_EQ(contents.sections, c.sections) << c.name;
    EXPECT_EQ(contents.defaults, c.defaults) << c.name;
  }
}

TEST(IniParserTest, FaultsNameTheFileAndLine) {
  // A line of 50 MB is quoted in part: a message stays readable, whatever the file holds.
  const std::string long_line(50 * 1000 * 1000, 'x');
  // The count is of the quoted text without its line end: 50000000 for the key alone, but 50000004
  // for the whole line, as " = v" adds four bytes.
  auto excerpt = [](size_t bytes) {
    return "'" + std::string(256, 'x') + "' (the first 256 of " + std::to_string(bytes) + " bytes)";
  };
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } kCases[] = {
      {"key before any header", "k = v\n[S]\n",
       "hb.ini: line 1: 'k = v' comes before the first section header"},
      {"section twice", "[S]\n[S]\n", "hb.ini: line 2: section [S] is given twice"},
      {"key twice, ignoring case", "[S]\nKey = 1\nkey = 2\n",
       "hb.ini: line 3: key 'key' is given twice in section [S] (key names ignore case)"},
      {"faulty lines are collected", "[S]\nnot a key\n= v\n",
       "hb.ini: lines that are neither a section header, a key line nor a comment:\n"
       "  line 2: 'not a key'\n  line 3: '= v'"},
      {"empty header name", "[]\n", "hb.ini: line 1: '[]' comes before the first section header"},
      {"faulty line of 50 MB", "[S]\n" + long_line + "\n",
       "hb.ini: lines that are neither a section header, a key line nor a comment:\n  line 2: " +
           excerpt(50000000)},
      {"line of 50 MB before any header", long_line + " = v\n",
       "hb.ini: line 1: " + excerpt(50000004) + " comes before the first section header"},
      {"key of 50 MB twice", "[S]\n" + long_line + " = 1\n" + long_line + " = 2\n",
       "hb.ini: line 3: key " + excerpt(50000000) +
           " is given twice in section [S] (key names ignore case)"},
  };
  // "[]" is no header, so it opens no section and is reported as text before the first one.
  for (const auto& c : kCases) {
    try {
      IniParser::parse(c.text, "hb.ini");
      ADD_FAILURE() << c.name << ": parsed";
    } catch (const ConfigurationError& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace metering_heartbeat::config
