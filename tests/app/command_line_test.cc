// The command line as the operator meets it: the built program is run with
// each set of arguments, and its exit status and both outputs are checked.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ProcessEnd;

// Only a safety net against a hung program, never a measure of speed.
constexpr std::chrono::seconds kPatience{60};

// Compared byte for byte with the start of the help and of the error output, so a change to the
// program's usage line has to be made here too. The error test also uses its length to find where
// the error line begins.
constexpr const char* kUsage =
    "usage: metering-heartbeat [-h] [--version] --configFile PATH [--fail-on-config-error] "
    "[--validate | --probe]\n";

// The caller passes the path already quoted and escaped, so each case spells out the rendering it
// expects instead of computing it with the program's own quoting code. Both spaces after the colon
// are part of the expected line.
std::string options_line(const std::string& quoted_path, bool fail) {
  return "Args passed to the app:  {'configFile': " + quoted_path +
         ", 'fail_on_config_error': " + (fail ? "True" : "False") + "}\n";
}

// A file that was loaded goes on to the producer, whose first complaint about
// present.ini (a lone Path) shows that the load succeeded.
const std::string kHandedOn = "present.ini: key 'MaxBytes' of section [Output] is missing\n";

// How a run ended and everything it wrote. The texts are whole streams, so an exact comparison
// also catches stray output.
struct Outcome {
  ProcessEnd end;
  std::string out;
  std::string err;
};

// Each test gets its own directory with three configuration files, and the program runs there, so
// a relative path such as present.ini resolves inside it. No test writes missing.ini; the cases
// for an absent file depend on that.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    directory_.write("present.ini", "[Output]\nPath = var/hb.json\n");
    directory_.write("before-header.ini", "Path = var/hb.json\n[Output]\n");
    directory_.write("twice.ini", "[Output]\nPeriod = 5\nperiod = 6\n");
  }

  // Waits for the program to end before it reads the two texts, so they hold the complete output
  // of a run that ended in time.
  Outcome run(const std::vector<std::string>& arguments) {
    testsupport::ProgramRun program(testsupport::program_path(), arguments, directory_.path());
    const std::optional<ProcessEnd> end = program.await_end(kPatience);
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded and the run goes on. signal(0) then fills the place of the missing end; no test
    // expects it.
    if (!end) ADD_FAILURE() << "the program did not end";
    return {end.value_or(ProcessEnd::signal(0)), program.stdout_text(), program.stderr_text()};
  }

  testsupport::TemporaryDirectory directory_;
};

// Lets the help be compared whatever the column at which it wraps. Each run of spaces and line
// feeds becomes one space, blanks at the start vanish, and a run at the end leaves one space: " a
// \n  b\n" becomes "a b ".
std::string collapse_blanks(const std::string& text) {
  std::string result;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (result.empty() || result.back() == ' ')) continue;
    result += blank ? ' ' : c;
  }
  return result;
}

// Every misuse must leave standard output empty and write the usage followed by a single error
// line. error_names holds fragments that must all occur, so the wording may change as long as the
// message still names the culprit.
TEST_F(CommandLineTest, ErrorsGiveUsageAndOneErrorLineWithStatus2) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> error_names;
  } cases[] = {
      {"no arguments", {}, {"--configFile", "required"}},
      {"no value at the end", {"--configFile"}, {"--configFile", "value"}},
      {"unrecognised long option", {"--configFile=a.ini", "--bogus"}, {"'--bogus'"}},
      {"stray argument", {"--configFile", "a.ini", "b.ini"}, {"'b.ini'"}},
      {"value given to the flag",
       {"--fail-on-config-error=yes", "--configFile", "a.ini"},
       {"--fail-on-config-error", "no value"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(2)) << describe(outcome.end);
    EXPECT_EQ(outcome.out, "");
    // This has to stop the test on failure: substr below throws when the output is shorter than
    // the usage text.
    ASSERT_THAT(outcome.err, StartsWith(kUsage));
    const std::string error_line = outcome.err.substr(std::string(kUsage).size());
    EXPECT_THAT(error_line, StartsWith("metering-heartbeat: error: "));
    // The first line feed must be the last character, which rules out both a second line and an
    // unfinished one.
    EXPECT_EQ(error_line.find('\n'), error_line.size() - 1) << "one line: " << error_line;
    for (const std::string& fragment : c.error_names) EXPECT_THAT(error_line, HasSubstr(fragment));
  }
}

TEST_F(CommandLineTest, HelpGoesToStandardOutputWithStatus0AndNothingElse) {
  const std::vector<std::vector<std::string>> cases = {{"-h"}, {"--help"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(0)) << describe(outcome.end);
    EXPECT_EQ(outcome.err, "");
    EXPECT_THAT(outcome.out, StartsWith(kUsage));
    // The usage is matched against the raw output above, the descriptions against the collapsed
    // text, since only those may wrap.
    const std::string help = collapse_blanks(outcome.out);
    EXPECT_THAT(help, HasSubstr("periodic metering heartbeat events"));
    EXPECT_THAT(help, HasSubstr("--configFile PATH Path to heartbeat event configuration file"));
    EXPECT_THAT(help, HasSubstr("--fail-on-config-error With this flag, the heartbeat generator "
                                "will fail fast if config file is not found. In its absence, the "
                                "app will gracefully wait for the file to become available."));
    EXPECT_THAT(help, HasSubstr("-h, --help"));
    for (const char* entry : {"--validate Check the configuration file", "--probe Tell whether",
                              "--version Show the program's version"}) {
      EXPECT_THAT(help, HasSubstr(entry));
    }
    EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("Args passed")));
  }
}

// Every case ends with status 1, as each file is missing, unreadable, malformed or incomplete.
// Standard output shows the path quoted and escaped, while the not-found message on standard error
// carries its raw bytes. The cases without a readable file all pass the fail flag, in full or as
// --fail; without it the program would wait for the file and the run would last until kPatience.
TEST_F(CommandLineTest, RunsShowTheOptionsLineThenLoadOrFail) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;  // exact, or a fragment when `err_fragment`
    // Last and defaulted, so only the rows about malformed files need to set it.
    bool err_fragment = false;
  } cases[] = {
      {"loaded",
       {"--configFile", "present.ini"},
       1,
       options_line("'present.ini'", false),
       kHandedOn},
      {"last path counts, missing",
       {"--configFile", "present.ini", "--fail-on-config-error", "--configFile", "missing.ini"},
       1,
       options_line("'missing.ini'", true),
       "missing.ini not found\n"},
      {"fail fast on a missing file",
       {"--configFile", "missing.ini", "--fail-on-config-error"},
       1,
       options_line("'missing.ini'", true),
       "missing.ini not found\n"},
      {"empty path", {"--configFile=", "--fail"}, 1, options_line("''", true), " not found\n"},
      {"directory",
       {"--configFile", ".", "--fail"},
       1,
       options_line("'.'", true),
       "Cannot read the configuration file .: Is a directory\n. not found\n"},
      {"path with a single quote",
       {"--configFile", "it's.ini", "--fail"},
       1,
       options_line("\"it's.ini\"", true),
       "it's.ini not found\n"},
      {"path with both quotes and a backslash",
       {"--configFile", "a'b\"c\\d", "--fail"},
       1,
       options_line("'a\\'b\"c\\\\d'", true),
       "a'b\"c\\d not found\n"},
      {"path with control characters",
       {"--configFile", "a\tb\nc\x7f", "--fail"},
       1,
       options_line("'a\\tb\\nc\\x7f'", true),
       "a\tb\nc\x7f not found\n"},
      {"path with other letters",
       {"--configFile", "caf\xC3\xA9.ini", "--fail"},
       1,
       options_line("'caf\xC3\xA9.ini'", true),
       "caf\xC3\xA9.ini not found\n"},
      {"path with an undecodable byte",
       {"--configFile", "a\xFF", "--fail"},
       1,
       options_line("'a\\udcff'", true),
       "a\xFF not found\n"},
      {"key line before the first header",
       {"--configFile", "before-header.ini"},
       1,
       options_line("'before-header.ini'", false),
       "before-header.ini: line 1: 'Path = var/hb.json'",
       true},
      {"key line before the first header, fail fast",
       {"--configFile", "before-header.ini", "--fail"},
       1,
       options_line("'before-header.ini'", true),
       "before-header.ini: line 1",
       true},
      {"key given twice",
       {"--configFile", "twice.ini"},
       1,
       options_line("'twice.ini'", false),
       "twice.ini: line 3: key 'period'",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.end, ProcessEnd::exit_status(c.status)) << describe(outcome.end);
    EXPECT_EQ(outcome.out, c.out);
    if (c.err_fragment) {
      EXPECT_THAT(outcome.err, HasSubstr(c.err));
      // A fragment would also match within longer output, so the single line is checked
      // separately. Exact cases may hold more than one line, as the directory case does.
      EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, c.err);
    }
  }
}

// Standard output is a pipe here: the waiting message must reach it while
// the program goes on waiting, and a termination signal then ends the
// program with its default effect. The message's wording is the wait's own
// tests'; here it is the whole line after the options line that names the file.
TEST_F(CommandLineTest, WaitingMessageReachesAPipeAtOnce) {
  testsupport::ProgramRun program(testsupport::program_path(), {"--configFile", "missing.ini"},
                                  directory_.path());
  const std::string options = options_line("'missing.ini'", false);
  // The search starts after the options line, because that line names missing.ini as well. If the
  // name is absent, find gives npos, the largest value, and the comparison is false; the final
  // line feed shows that the waiting line is complete.
  const auto waiting_line_arrived = [&](const std::string& out) {
    return out.starts_with(options) && out.ends_with("\n") &&
           out.find("missing.ini", options.size()) < out.find('\n', options.size());
  };
  EXPECT_TRUE(program.await_stdout(waiting_line_arrived, kPatience)) << program.stdout_text();
  // Sent only after the wait above, since a signal that came earlier could end the program before
  // it wrote the message.
  program.send_signal(SIGTERM);
  const std::optional<ProcessEnd> end = program.await_end(kPatience);
  // Stops the test here, because reading an empty optional below would be undefined behaviour.
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::signal(SIGTERM)) << describe(*end);
  // Waiting for the file is no error, so nothing may appear here.
  EXPECT_EQ(program.stderr_text(), "");
}

}  // namespace
}  // namespace metering_heartbeat::app
