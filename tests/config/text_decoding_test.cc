/*
 * Checks that TextDecoding::decode turns bytes in a named encoding into UTF-8, or throws a
 * ConfigurationError naming what it could not decode, and that locale_encoding answers UTF-8 for
 * the plain locales. The decoding cases share one table for successes and failures.
 */
#include "config/text_decoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "config/configuration_error.h"

namespace metering_heartbeat::config {
namespace {

using ::testing::HasSubstr;

// Positions count bytes from 0 in the input as given: "[S]\nk" fills 0 to 4, so the bad byte is at
// 5, and a byte-order mark adds three. A sequence cut short is reported at its first byte.
TEST(TextDecodingTest, DecodesIntoUtf8OrNamesTheEncodingAndPosition) {
  const struct {
    const char* name;
    std::string bytes;
    const char* encoding;
    std::string expected;
    // Empty when decoding must succeed; otherwise each fragment must occur in the message.
    std::vector<std::string> error_names;
  } cases[] = {
      {"UTF-8 passes through", "caf\xC3\xA9 \xE2\x82\xAC", "UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", {}},
      {"other spelling of UTF-8", "a", "utf8", "a", {}},
      {"byte-order mark skipped", "\xEF\xBB\xBF[S]", "UTF-8", "[S]", {}},
      {"byte-order mark only at the start", "a\xEF\xBB\xBF", "UTF-8", "a\xEF\xBB\xBF", {}},
      {"invalid byte", "[S]\nk\xFF", "UTF-8", "", {"f.ini", "UTF-8", "0xff", "position 5"}},
      {"position counts the byte-order mark",
       "\xEF\xBB\xBF"
       "a\xFF",
       "UTF-8",
       "",
       {"position 4"}},
      {"sequence cut short at the end", "ab\xC3", "UTF-8", "", {"0xc3", "position 2"}},
      {"overlong form", "\xC0\xAF", "UTF-8", "", {"position 0"}},
      {"surrogate", "x\xED\xA0\x80", "UTF-8", "", {"position 1"}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "UTF-8", "", {"position 0"}},
      {"Latin-1 through iconv", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9", {}},
      {"byte-order mark skipped before iconv",
       "\xEF\xBB\xBF"
       "a",
       "ISO-8859-1",
       "a",
       {}},
      {"byte iconv refuses", "ab\x80", "ASCII", "", {"ASCII", "0x80", "position 2"}},
      {"unknown encoding", "a", "NO-SUCH-ENCODING", "", {"NO-SUCH-ENCODING"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(TextDecoding::decode(c.bytes, c.encoding, "f.ini"), c.expected);
      // Reached only when decode returned, so a row that expects an error fails here instead of
      // passing unnoticed.
      EXPECT_TRUE(c.error_names.empty()) << "no error";
    } catch (const ConfigurationError& error) {
      EXPECT_FALSE(c.error_names.empty()) << error.what();
      for (const std::string& fragment : c.error_names) {
        EXPECT_THAT(error.what(), HasSubstr(fragment));
      }
    }
  }
}

TEST(TextDecodingTest, CAndPosixLocalesMeanUtf8) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    EXPECT_THAT(TextDecoding::locale_encoding(), ::testing::AnyOf("UTF-8", "utf8")) << locale;
  }
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace metering_heartbeat::config
