// The command line's parsing, apart from its effects: what each set of
// arguments asks for. tests/app/command_line_test.cc runs the program for
// what parse_args does with it (streams and exit statuses).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace {

using metering_heartbeat::app::CommandLine;
using Kind = metering_heartbeat::app::CommandLineOutcome::Kind;

// One row of the table below. The rows fill the fields by position, so their order here matters
// and a new field belongs at the end with a default, or the existing rows would change meaning.
// This is why a row that expects probe also has to spell out an empty error before it.
struct ParseCase {
  std::vector<std::string_view> arguments;
  Kind kind;
  std::string config_file = "";  // for kRun
  bool fail_on_config_error = false;
  bool validate = false;
  std::string error = "";  // for kError, exactly
  bool probe = false;
};

// Besides the plain forms, the rows cover shortened names (--c, --pro, --he), repeated options,
// where the last path counts, and values that begin with a dash: -1 is taken as a path, while -x
// and a lone - leave --configFile without its value. Order matters too: -h after a complete path
// asks for help, but an unknown option before -h is reported as the error.
const ParseCase kCases[] = {
    {{"--configFile", "a.ini"}, Kind::kRun, "a.ini"},
    {{"--configFile=a.ini"}, Kind::kRun, "a.ini"},
    {{"--config", "a.ini"}, Kind::kRun, "a.ini"},
    {{"--c=a.ini", "--f"}, Kind::kRun, "a.ini", true},
    {{"--configFile", "a.ini", "--configFile", "b.ini"}, Kind::kRun, "b.ini"},
    {{"--fail", "--fail", "--configFile", "a.ini"}, Kind::kRun, "a.ini", true},
    {{"--configFile", "a.ini", "--validate"}, Kind::kRun, "a.ini", false, true},
    {{"--configFile", "a.ini", "--probe"}, Kind::kRun, "a.ini", false, false, "", true},
    {{"--pro", "--configFile=a.ini"}, Kind::kRun, "a.ini", false, false, "", true},
    {{"--configFile", "a.ini", "--probe", "--validate"},
     Kind::kError,
     "",
     false,
     false,
     "--validate and --probe cannot be given together"},
    {{"--configFile", "-1"}, Kind::kRun, "-1"},
    {{"--configFile="}, Kind::kRun, ""},
    {{"--configFile", "a.ini", "--"}, Kind::kRun, "a.ini"},
    {{"-h"}, Kind::kHelp},
    {{"--he"}, Kind::kHelp},
    {{"--configFile", "a.ini", "-h"}, Kind::kHelp},
    {{"--bogus", "-h"}, Kind::kError, "", false, false, "unrecognised option '--bogus'"},
    {{"--version"}, Kind::kVersion},
    {{}, Kind::kError, "", false, false, "the option --configFile is required"},
    {{"--fail-on-config-error"},
     Kind::kError,
     "",
     false,
     false,
     "the option --configFile is required"},
    {{"--"}, Kind::kError, "", false, false, "the option --configFile is required"},
    {{"--configFile"},
     Kind::kError,
     "",
     false,
     false,
     "--configFile needs a value: the path of the configuration file"},
    {{"--configFile", "--fail-on-config-error"},
     Kind::kError,
     "",
     false,
     false,
     "--configFile needs a value: the path of the configuration file"},
    {{"--configFile", "-x"},
     Kind::kError,
     "",
     false,
     false,
     "--configFile needs a value: the path of the configuration file"},
    {{"--configFile", "-"},
     Kind::kError,
     "",
     false,
     false,
     "--configFile needs a value: the path of the configuration file"},
    {{"-x", "--configFile", "a.ini"}, Kind::kError, "", false, false, "unrecognised option '-x'"},
    {{"--configFile", "a.ini", "b.ini"},
     Kind::kError,
     "",
     false,
     false,
     "unexpected argument 'b.ini'"},
    {{"--configFile", "a.ini", "-1"}, Kind::kError, "", false, false, "unexpected argument '-1'"},
    {{"--configFile", "a.ini", "--", "b.ini"},
     Kind::kError,
     "",
     false,
     false,
     "unexpected argument 'b.ini'"},
    {{"--configFilex=a.ini"},
     Kind::kError,
     "",
     false,
     false,
     "unrecognised option '--configFilex'"},
    {{"--fail-on-config-error=yes", "--configFile", "a.ini"},
     Kind::kError,
     "",
     false,
     false,
     "--fail-on-config-error takes no value"},
};

// Calls the parser directly on each row, so no process is started and nothing is printed by a
// passing row.
TEST(CommandLineParseTest, EachCommandLineAsksForItsOutcome) {
  for (const ParseCase& c : kCases) {
    std::string shown;
    // The rows have no names, so the joined arguments identify the row in a failure message.
    for (std::string_view argument : c.arguments) shown.append(argument).append(" ");
    SCOPED_TRACE(shown);
    const metering_heartbeat::app::CommandLineOutcome outcome = CommandLine::parse(c.arguments);
    EXPECT_EQ(outcome.kind, c.kind);
    // Compared for every kind: a run, help or version outcome must leave the error empty.
    EXPECT_EQ(outcome.error, c.error);
    // The options are compared for runs alone. In the other rows the option fields merely hold
    // defaults: the row with a.ini and -h has an empty config_file, which says nothing about what
    // the parser stored before it met -h.
    if (c.kind != Kind::kRun) continue;
    EXPECT_EQ(outcome.options.configFile, c.config_file);
    EXPECT_EQ(outcome.options.fail_on_config_error, c.fail_on_config_error);
    EXPECT_EQ(outcome.options.validate, c.validate);
    EXPECT_EQ(outcome.options.probe, c.probe);
  }
}

}  // namespace
