// What Configuration adds to the parts it is made of: finding keys and
// sections, the defaults, section views, reading the file, and the faults of
// the INI dialect, the references and the number forms reported with the
// file, section and key. The dialect itself is ini_parser_test's, the
// reference syntax reference_resolver_test's and the number forms
// number_parser_test's; a row here shows that a part is wired in.
#include "config/configuration.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/text_file.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::config {
namespace {

using ::testing::HasSubstr;

// How a case reads its key: through the configuration or a section view.
enum class Read { kText, kRequired, kOptional, kInteger, kDecimal };

// Rows are written as positional initialisers, so the order of the fields is part of every table
// below. The name does two jobs: it heads the failure trace and, through case_name, becomes part
// of the test's registered name, so within one table two names must still differ once their
// punctuation is replaced.
struct ValueCase {
  const char* name;
  std::string ini;
  const char* section;
  const char* key;
  // Picks the accessor under test, and with it the form that expected has to take; see
  // read_as_text for how numbers are rendered.
  Read read;
  // The value read, rendered as text ("<absent>" for an optional key that is
  // not there); unused when `error_names` is not empty.
  std::string expected;
  // Fragments the error message must hold; empty when a value is expected.
  std::vector<std::string> error_names;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ValueCase& value_case, std::ostream* out) { *out << value_case.name; }

// Turns the result of each accessor into a string, so that one expected field serves text,
// optional and numeric reads alike. Errors are not handled here: a ConfigurationError passes
// through to check_case.
std::string read_as_text(const Configuration& configuration, const ValueCase& c) {
  switch (c.read) {
    case Read::kText:
      return configuration.text_value(c.section, c.key);
    case Read::kRequired:
      return configuration.section(c.section).required_value(c.key);
    case Read::kOptional:
      // The marker keeps an absent key apart from a key that is present with an empty value, which
      // reads as an empty string.
      return configuration.section(c.section).optional_value(c.key).value_or("<absent>");
    case Read::kInteger:
      return std::to_string(configuration.integer_value(c.section, c.key));
    case Read::kDecimal:
      // std::to_string prints a double with six decimals, so 0.25 comes back as "0.250000" and a
      // row has to spell it that way.
      return std::to_string(configuration.decimal_value(c.section, c.key));
  }
  // Reached just when read holds none of the enumerators. With no default label, a compiler can
  // still warn about an enumerator that was added without a case.
  return {};
}

// Runs one row from end to end: writes the text to a real file, reads it into a fresh
// Configuration and asks for one key. Parsing and lookup share the try block, so a row does not
// say which of the two steps raised its error, just what the message holds.
void check_case(const ValueCase& c) {
  SCOPED_TRACE(c.name);
  testsupport::TemporaryDirectory directory;
  // The file name is part of what is tested: the row with the undecodable byte expects
  // "heartbeat.ini" in its message.
  const std::string path = directory.write("heartbeat.ini", c.ini);
  try {
    Configuration configuration;
    // A fatal assertion returns from the enclosing function, which must therefore return void; the
    // lookup below is then skipped.
    ASSERT_TRUE(configuration.read(path));
    const std::string value = read_as_text(configuration, c);
    // Catches a row that expects an error but reads a value. The value is printed because it tells
    // what was accepted by mistake.
    EXPECT_TRUE(c.error_names.empty()) << "no error; read " << value;
    EXPECT_EQ(value, c.expected);
  } catch (const ConfigurationError& error) {
    // The mirror case: a row that expects a value must not end up here. Exceptions of other types
    // are not caught, so they fail the test through GoogleTest.
    EXPECT_FALSE(c.error_names.empty()) << "unexpected error: " << error.what();
    // Fragments are matched one by one and in no order, so the wording between them may change
    // freely. As an example of a derived one, "position 11" in the undecodable byte row is an
    // offset counted from zero: "[S]" and its newline take 4 bytes, "k = caf" takes 7, and the bad
    // byte follows.
    for (const std::string& fragment : c.error_names) {
      EXPECT_THAT(error.what(), HasSubstr(fragment));
    }
  }
}

// `count` references to the key `name`, one after the other.
std::string references_to(const std::string& name, int count) {
  std::string text;
  // For "b" and a count of 2 this yields "%(b)s%(b)s", with no separator, so the resolved length
  // is exactly count times the length of the value.
  for (int i = 0; i < count; ++i) text += "%(" + name + ")s";
  return text;
}

// A section [S] whose key a0 holds `fan_out` references to a1, which holds
// as many to a2, and so on for `levels` levels down to a plain value.
std::string fanning_out_section(int fan_out, int levels) {
  // With a fan-out of 2 and 2 levels the keys are a0 = %(a1)s%(a1)s, a1 = %(a2)s%(a2)s and a2 =
  // 0123456789abcdef. The text grows by one line per level, while the resolved a0 multiplies: here
  // 2 * 2 copies of 16 bytes, or 64.
  std::string ini = "[S]\n";
  for (int level = 0; level < levels; ++level) {
    ini += std::string("a") + std::to_string(level) + " = ";
    ini += references_to(std::string("a") + std::to_string(level + 1), fan_out) + "\n";
  }
  return ini + std::string("a") + std::to_string(levels) + " = 0123456789abcdef\n";
}

// Note: whitespace inside the INI texts is significant.
const ValueCase kDialectCases[] = {
    {"equals separator",
     "[Output]\nPath = /var/log/hb.json\n",
     "Output",
     "Path",
     Read::kText,
     "/var/log/hb.json",
     {}},
    {"colon before equals splits", "[S]\nk: a = b", "S", "k", Read::kText, "a = b", {}},
    {"key names ignore case", "[Output]\nPeriod = 5", "Output", "period", Read::kText, "5", {}},
    {"asked name is folded too", "[Output]\nperiod = 5", "Output", "PERIOD", Read::kText, "5", {}},
    {"section names keep case",
     "[output]\nPeriod = 5",
     "Output",
     "Period",
     Read::kText,
     "",
     {"[Output]"}},
    {"hash after text belongs to the value",
     "[Output]\nPath = /var/log/hb.json # daily",
     "Output",
     "Path",
     Read::kText,
     "/var/log/hb.json # daily",
     {}},
    {"semicolon after text belongs to the value",
     "[S]\nk = a ; b",
     "S",
     "k",
     Read::kText,
     "a ; b",
     {}},
    {"value trimmed at both ends",
     "[S]\nk =  \t spaced  value \t ",
     "S",
     "k",
     Read::kText,
     "spaced  value",
     {}},
    {"empty first line of a value", "[S]\nk =\n  b", "S", "k", Read::kText, "\nb", {}},
    {"indented key line joins the value before",
     "[S]\na = 1\n  b = 2",
     "S",
     "a",
     Read::kText,
     "1\nb = 2",
     {}},
    {"indented key line is no key",
     "[S]\na = 1\n  b = 2",
     "S",
     "b",
     Read::kText,
     "",
     {"'b'", "[S]", "missing"}},
    {"same indentation starts a new key", "[S]\n  a = 1\n  b = 2", "S", "b", Read::kText, "2", {}},
    {"indented header joins the value", "[S]\na = 1\n  [T]", "S", "a", Read::kText, "1\n[T]", {}},
    {"header ends the current key", "[S]\na = 1\n[T]\n  b = 2", "T", "b", Read::kText, "2", {}},
    {"header name keeps its blanks", "[ S ]\nk = v", " S ", "k", Read::kText, "v", {}},
    {"header name is the text up to the first ]", "[a]b]\nk = v", "a", "k", Read::kText, "v", {}},
    {"byte-order mark skipped", "\xEF\xBB\xBF[S]\nk = v", "S", "k", Read::kText, "v", {}},
    {"UTF-8 text", "[S]\nk = caf\xC3\xA9", "S", "k", Read::kText, "caf\xC3\xA9", {}},
    {"undecodable byte",
     "[S]\nk = caf\xE9",
     "S",
     "k",
     Read::kText,
     "",
     {"heartbeat.ini", "UTF-8", "0xe9", "position 11"}},
    {"empty file has no [Output]", "", "Output", "Path", Read::kText, "", {"[Output]"}},
    {"comments only", "# a\n; b\n", "Output", "Path", Read::kText, "", {"[Output]"}},
};

// Keys of [DEFAULT] show through other sections unless the section has its own, yet [DEFAULT]
// itself cannot be asked for as a section. The name is matched with its capitals, so [default]
// lends nothing to [S]. Unlike an ordinary section, which kParseErrorCases shows refused when
// repeated, [DEFAULT] may appear again and its keys are merged.
const ValueCase kDefaultsCases[] = {
    {"default seen through a section",
     "[DEFAULT]\nPeriod = 5\n[Output]\nPath = p",
     "Output",
     "period",
     Read::kText,
     "5",
     {}},
    {"section key beats the default",
     "[DEFAULT]\nk = d\n[S]\nK = s",
     "S",
     "k",
     Read::kText,
     "s",
     {}},
    {"DEFAULT is no section", "[DEFAULT]\nk = d", "DEFAULT", "k", Read::kText, "", {"[DEFAULT]"}},
    {"lower-case default is an ordinary section",
     "[default]\nk = d\n[S]",
     "S",
     "k",
     Read::kText,
     "",
     {"'k'", "[S]"}},
    {"DEFAULT given twice adds up",
     "[DEFAULT]\na = 1\n[S]\n[DEFAULT]\nb = 2",
     "S",
     "b",
     Read::kText,
     "2",
     {}},
    {"same key in two sections", "[S]\nk = 1\n[T]\nk = 2", "T", "k", Read::kText, "2", {}},
};

// An empty value counts as present: the required read returns it without an error and the optional
// read does not turn it into "<absent>". A missing section is an error even for an optional read,
// so optional applies to the key and not to its section.
const ValueCase kSectionViewCases[] = {
    {"required value",
     "[Event]\nServiceVersion = 2.4",
     "Event",
     "serviceversion",
     Read::kRequired,
     "2.4",
     {}},
    {"required value present but empty",
     "[Event]\nServiceVersion =",
     "Event",
     "ServiceVersion",
     Read::kRequired,
     "",
     {}},
    {"required value absent names the key",
     "[Event]\n",
     "Event",
     "InstanceID",
     Read::kRequired,
     "",
     {"'InstanceID'"}},
    {"optional value absent", "[Event]\n", "Event", "HostGroup", Read::kOptional, "<absent>", {}},
    {"optional value empty", "[Event]\nHostGroup =", "Event", "HostGroup", Read::kOptional, "", {}},
    {"optional value from the defaults",
     "[DEFAULT]\nhostgroup = g\n[Event]",
     "Event",
     "HostGroup",
     Read::kOptional,
     "g",
     {}},
    {"view of a missing section",
     "[Output]\n",
     "Event",
     "HostGroup",
     Read::kOptional,
     "",
     {"[Event]"}},
};

const ValueCase kParseErrorCases[] = {
    {"other text before the first header",
     "# fine\n\n  oops\n[S]",
     "S",
     "k",
     Read::kText,
     "",
     {"line 3", "'  oops'"}},
    {"section given twice shows its controls escaped",
     "[S\x1b[2J]\n[S\x1b[2J]\n",
     "S",
     "a",
     Read::kText,
     "",
     {"line 2", "[S\\x1b[2J]", "twice"}},
    {"key given twice in DEFAULT across headers",
     "[DEFAULT]\na = 1\n[DEFAULT]\nA = 2",
     "S",
     "a",
     Read::kText,
     "",
     {"line 4", "'A'", "[DEFAULT]"}},
    {"a key given twice is reported at once",
     "[S]\nbad line\nk = 1\nK = 2",
     "S",
     "k",
     Read::kText,
     "",
     {"line 4", "'K'", "twice"}},
};

// Two limits are pinned from both sides. For depth, values holding a percent sign count, even a
// bare %%: a1 to a10 make ten and resolve, an eleventh is refused, and a plain a11 is not counted.
// For size, 64 references to 16384 characters give 1048576, exactly 1 MiB, and the added "y" goes
// one past it; the two factors must be changed together. Resolution happens on reading, so a
// broken value that nobody asks for does no harm.
const ValueCase kReferenceCases[] = {
    {"reference in the same section",
     "[Output]\nPath = /var/log\nFile = %(path)s/hb.json",
     "Output",
     "File",
     Read::kText,
     "/var/log/hb.json",
     {}},
    {"reference to a default",
     "[DEFAULT]\ndir = /d\n[S]\nk = %(DIR)s/x",
     "S",
     "k",
     Read::kText,
     "/d/x",
     {}},
    {"default resolved in the reading section",
     "[DEFAULT]\nk = %(name)s\n[S]\nname = s1",
     "S",
     "k",
     Read::kText,
     "s1",
     {}},
    {"ten values holding references",
     "[S]\na1 = %(a2)s\na2 = %(a3)s\na3 = %(a4)s\na4 = %(a5)s\na5 = %(a6)s\na6 = %(a7)s\n"
     "a7 = %(a8)s\na8 = %(a9)s\na9 = %(a10)s\na10 = %%end",
     "S",
     "a1",
     Read::kText,
     "%end",
     {}},
    {"eleven values holding references",
     "[S]\na1 = %(a2)s\na2 = %(a3)s\na3 = %(a4)s\na4 = %(a5)s\na5 = %(a6)s\na6 = %(a7)s\n"
     "a7 = %(a8)s\na8 = %(a9)s\na9 = %(a10)s\na10 = %(a11)s\na11 = %%end",
     "S",
     "a1",
     Read::kText,
     "",
     {"'%(a11)s'", "'a10'", "[S]"}},
    {"a plain value ends a chain without counting",
     "[S]\na1 = %(a2)s\na2 = %(a3)s\na3 = %(a4)s\na4 = %(a5)s\na5 = %(a6)s\na6 = %(a7)s\n"
     "a7 = %(a8)s\na8 = %(a9)s\na9 = %(a10)s\na10 = %(a11)s\na11 = end",
     "S",
     "a1",
     Read::kText,
     "end",
     {}},
    {"references resolving to exactly 1 MiB",
     std::string("[S]\nk = ") + references_to("b", 64) + "\nb = " + std::string(16384, 'x'),
     "S",
     "k",
     Read::kText,
     std::string(1 << 20, 'x'),
     {}},
    {"references resolving to one byte more than 1 MiB",
     std::string("[S]\nk = ") + references_to("b", 64) + "y\nb = " + std::string(16384, 'x'),
     "S",
     "k",
     Read::kText,
     "",
     {"'k'", "[S]", "1 MiB"}},
    // Eight references per level over nine levels would make 134 MB.
    {"references that multiply",
     fanning_out_section(8, 9),
     "S",
     "a0",
     Read::kText,
     "",
     {"'a0'", "[S]", "1 MiB"}},
    {"percent and another character",
     "[S]\nk = %d",
     "S",
     "k",
     Read::kText,
     "",
     {"'k'", "[S]", "'%d'"}},
    {"reference to a missing key",
     "[S]\nk = %(nope)s",
     "S",
     "k",
     Read::kText,
     "",
     {"'%(nope)s'", "'k'", "[S]", "no such key"}},
    {"a value never read is never resolved", "[S]\nbad = %\nk = v", "S", "k", Read::kText, "v", {}},
    {"optional values are resolved too",
     "[S]\nk = %",
     "S",
     "k",
     Read::kOptional,
     "",
     {"'k'", "'%'"}},
};

// References are resolved before the number is parsed: with k = 51, "%(k)s20" becomes "5120" and
// is read as 5120. An empty value and a missing key are both errors, neither is taken as zero.
const ValueCase kNumberCases[] = {
    {"integer", "[Output]\nMaxBytes = 5120", "Output", "MaxBytes", Read::kInteger, "5120", {}},
    {"integer from a reference",
     "[Output]\nk = 51\nMaxBytes = %(k)s20",
     "Output",
     "MaxBytes",
     Read::kInteger,
     "5120",
     {}},
    {"integer with a fraction",
     "[Output]\nMaxBytes = 5.0",
     "Output",
     "MaxBytes",
     Read::kInteger,
     "",
     {"'5.0'", "'MaxBytes'", "[Output]"}},
    {"empty integer",
     "[Output]\nMaxBytes =",
     "Output",
     "MaxBytes",
     Read::kInteger,
     "",
     {"''", "'MaxBytes'"}},
    {"decimal", "[Output]\nPeriod = 0.25", "Output", "Period", Read::kDecimal, "0.250000", {}},
    {"decimal refuses a word",
     "[Output]\nPeriod = soon",
     "Output",
     "Period",
     Read::kDecimal,
     "",
     {"'soon'", "'Period'"}},
    {"missing number names the key",
     "[Output]\n",
     "Output",
     "BackupCount",
     Read::kInteger,
     "",
     {"'BackupCount'", "[Output]"}},
};

// Holds no state; it exists so that the six tables below can share a single test body.
class ConfigurationValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConfigurationValueTest, ReadsOrRefuses) { check_case(GetParam()); }

// GoogleTest accepts letters, digits and underscores in a parameter name and needs the names
// within one instantiation to be unique. "UTF-8 text" becomes "UTF_8_text".
std::string case_name(const ::testing::TestParamInfo<ValueCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    // std::isalnum is undefined for negative arguments other than EOF, and a plain char may be
    // signed, hence the cast.
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

// The first argument prefixes the test names, which keeps the tables apart and lets one be run by
// filter, as in Dialect/ConfigurationValueTest.ReadsOrRefuses/equals_separator.
INSTANTIATE_TEST_SUITE_P(Dialect, ConfigurationValueTest, ::testing::ValuesIn(kDialectCases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Defaults, ConfigurationValueTest, ::testing::ValuesIn(kDefaultsCases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(SectionView, ConfigurationValueTest,
                         ::testing::ValuesIn(kSectionViewCases), case_name);
INSTANTIATE_TEST_SUITE_P(ParseErrors, ConfigurationValueTest, ::testing::ValuesIn(kParseErrorCases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(References, ConfigurationValueTest, ::testing::ValuesIn(kReferenceCases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Numbers, ConfigurationValueTest, ::testing::ValuesIn(kNumberCases),
                         case_name);

// Failing to open is reported by a false return and a reason, not by an exception, and leaves the
// values of an earlier read in place.
TEST(ConfigurationReadTest, PathsThatCannotBeOpenedAreNotReadAndChangeNothing) {
  testsupport::TemporaryDirectory directory;
  Configuration configuration;
  ASSERT_TRUE(configuration.read(directory.write("first.ini", "[Output]\nPath = kept")));
  // A path below a regular file fails with a different system error than a missing file, yet both
  // are expected to count as not existing and to give no reason.
  const struct {
    const char* name;
    std::string path;
    const char* why_not;  // empty: the file does not exist, which the wait's own line says
  } cases[] = {
      {"missing file", directory.file("absent.ini"), ""},
      {"directory", directory.path(), "Is a directory"},
      {"empty path", "", ""},
      {"below a file", directory.file("first.ini") + "/x.ini", ""},
  };
  // The same Configuration goes through all the rows, so a failed read that cleared it would show
  // up in the text_value check.
  for (const auto& c : cases) {
    std::string why_not;
    EXPECT_FALSE(configuration.read(c.path, &why_not)) << c.name;
    EXPECT_EQ(why_not, c.why_not) << c.name;
    EXPECT_EQ(configuration.text_value("Output", "Path"), "kept") << c.name;
  }
}

// A path that names something endless or huge is refused once it is past the
// bound, before it takes the machine's memory, whatever size it states.
TEST(ConfigurationReadTest, AFileLargerThanTheBoundIsRefused) {
  testsupport::TemporaryDirectory directory;
  const std::string large = directory.write("large.ini", "[Output]\n");
  // Growing the file with truncate leaves a hole that reads as zero bytes, so passing the bound by
  // one byte needs no 16 MiB of data to be written.
  ASSERT_EQ(::truncate(large.c_str(), TextFile::kMaxBytes + 1), 0);
  // The two paths need different checks: the first states its true size, whereas files under /proc
  // commonly state a size of 0, so the bound has to hold for the bytes actually read.
  for (const std::string& path : {large, std::string("/proc/self/pagemap")}) {
    SCOPED_TRACE(path);
    Configuration configuration;
    try {
      configuration.read(path);
      ADD_FAILURE() << "read";
    } catch (const ConfigurationError& error) {
      // Compared as a whole, unlike the fragments elsewhere. The figure is 16 * 1024 * 1024
      // written out, so a change to TextFile::kMaxBytes has to be repeated in this text.
      EXPECT_EQ(std::string(error.what()),
                path +
                    " holds more than 16777216 bytes (16 MiB), more than a configuration "
                    "file may hold");
    }
  }
}

// Some process holding the file open for writing is seen; a file that nobody
// writes is not; a path that names no regular file has no stamp.
TEST(ConfigurationReadTest, TheStateTellsAWriterThatHoldsTheFileOpen) {
  testsupport::TemporaryDirectory directory;
  const std::string path = directory.write("a.ini", "[Output]\n");
  FileState state = TextFile::state(path);
  // Must be fatal, because the next line dereferences the stamp.
  ASSERT_TRUE(state.stamp.has_value());
  EXPECT_EQ(state.stamp->size, 9);
  // The field is optional, and an empty one fails this comparison too: the state has to be known,
  // not merely not true. It also relies on directory.write having closed the file.
  EXPECT_EQ(state.open_for_writing, std::optional<bool>(false));
  // Appending matters for the size checked at the end: the 9 bytes written below follow the first
  // 9 and make 18, where a write from the start would leave the size at 9.
  const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Nothing has been written yet; holding the descriptor open is enough to be seen.
  EXPECT_EQ(TextFile::state(path).open_for_writing, std::optional<bool>(true));
  ASSERT_EQ(::write(writer, "Path = p\n", 9), 9);
  ::close(writer);
  // Taken after the close, since the descriptor would otherwise still count as a writer.
  const FileState written = TextFile::state(path);
  EXPECT_EQ(written.open_for_writing, std::optional<bool>(false));
  EXPECT_EQ(written.stamp->size, 18);
  EXPECT_FALSE(TextFile::state(directory.file("absent.ini")).stamp.has_value());
  EXPECT_FALSE(TextFile::state(directory.path()).stamp.has_value());
}

// A device or a FIFO never ends or never starts: it is refused at once,
// without blocking, whatever links lead to it.
TEST(ConfigurationReadTest, PathsThatNameNoRegularFileAreRefusedAtOnce) {
  testsupport::TemporaryDirectory directory;
  const std::string fifo = directory.file("fifo.ini");
  // Opening a FIFO for reading in the ordinary blocking way waits for a writer, and none ever
  // comes here, so a read that blocked would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link_to_zero = directory.file("zero.ini");
  ASSERT_EQ(::symlink("/dev/zero", link_to_zero.c_str()), 0);
  const std::string socket_path = directory.file("socket.ini");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zero-initialised and the copy stops one byte short, so the path stays
  // terminated. The temporary directory's path has to be short enough to fit in sun_path.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding is what creates the socket's entry in the file system. Nothing listens or connects, as
  // the kind of the file is all that matters.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kind carries its article because it is pasted into the expected sentence, for instance
  // "/dev/null is a character device, not a regular file".
  const struct {
    const char* name;
    std::string path;
    const char* kind;
  } cases[] = {
      {"FIFO without a writer", fifo, "a FIFO"},
      {"link to /dev/zero", link_to_zero, "a character device"},
      {"/dev/urandom", "/dev/urandom", "a character device"},
      {"/dev/null", "/dev/null", "a character device"},
      {"socket", socket_path, "a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration configuration;
    try {
      configuration.read(c.path);
      ADD_FAILURE() << "read";
    } catch (const ConfigurationError& error) {
      // For the link the message names the path that was asked for, while the kind is that of the
      // target, /dev/zero.
      EXPECT_THAT(error.what(), HasSubstr(c.path + " is " + c.kind + ", not a regular file"));
    }
  }
  ::close(listener);
}

// The counterpart to the link to /dev/zero above: a link is judged by what it leads to, so being a
// link is no reason for refusal.
TEST(ConfigurationReadTest, ALinkToARegularFileIsRead) {
  testsupport::TemporaryDirectory directory;
  const std::string link = directory.file("link.ini");
  ASSERT_EQ(::symlink(directory.write("real.ini", "[Output]\nPath = p").c_str(), link.c_str()), 0);
  Configuration configuration;
  ASSERT_TRUE(configuration.read(link));
  EXPECT_EQ(configuration.text_value("Output", "Path"), "p");
}

}  // namespace
}  // namespace metering_heartbeat::config
