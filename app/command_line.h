#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace metering_heartbeat::app {

// The options of one run.
struct ParsedOptions {
  // The path exactly as given, relative to the working directory if relative.
  std::string configFile;
  // Stop at once, instead of waiting, when the file cannot be opened.
  bool fail_on_config_error = false;
  // Check the file and print the event it makes instead of running.
  bool validate = false;
  // Tell whether the running heartbeat is alive instead of running.
  bool probe = false;
};

// What a command line asks for.
struct CommandLineOutcome {
  enum class Kind { kRun, kHelp, kVersion, kError };
  Kind kind = Kind::kError;
  ParsedOptions options;  // for kRun
  std::string error;      // for kError: one line naming the problem
};

// The program's command line: --configFile PATH (required), the flags
// --fail-on-config-error, --validate and --probe (not both of the last two),
// -h/--help and --version. Long options
// may be shortened to any prefix that fits one option alone; a value follows
// its option as the next argument or joined with '='. An argument that begins
// with '-' and is not a negative number is never taken as a value. Arguments
// are read from left to right and the first error, help or version request
// decides; the last --configFile counts.
class CommandLine {
 public:
  // Parses the arguments after the program's name.
  static CommandLineOutcome parse(const std::vector<std::string_view>& arguments);

  static std::string usage(std::string_view program);
  static std::string help(std::string_view program);
  // "metering-heartbeat <version>" and a line feed.
  static std::string version();
};

// Parses the process's arguments. For -h/--help or --version writes the help
// or the version to standard output and exits with status 0 (1 when standard
// output did not take it); for a command-line error writes the
// usage and one error line to standard error and exits with status 2.
ParsedOptions parse_args(int argc, char** argv);

// The line reporting the options on standard output, for instance
//   Args passed to the app:  {'configFile': 'a.ini', 'fail_on_config_error': False}
// The path is quoted so that every path gives one unambiguous line.
std::string options_line(const ParsedOptions& options);

}  // namespace metering_heartbeat::app
