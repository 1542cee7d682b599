/*
 * Turns the process's arguments into a ParsedOptions, or ends the process after help, version or
 * error output. CommandLine::parse walks the arguments once and reports its result as a
 * CommandLineOutcome, without printing or exiting; parse_args alone acts on that outcome. An error
 * therefore travels as plain text until parse_args puts the usage line and the program's name
 * before it. Names are matched against one table of long options, but usage and help spell the
 * options out again, so a new option has to be added to the table, to parse and to both texts.
 */
#include "app/command_line.h"

#include <cstdlib>
#include <optional>

#include "app/probe_slack.h"
#include "base/version.h"
#include "streams/console.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::app {
namespace {

// The name is kept without its leading dashes; takes_value tells parse whether to look for a value
// or to refuse a joined one.
struct LongOption {
  std::string_view name;
  bool takes_value;
};

constexpr LongOption kConfigFile{"configFile", true};
constexpr LongOption kFailOnConfigError{"fail-on-config-error", false};
constexpr LongOption kValidate{"validate", false};
constexpr LongOption kProbe{"probe", false};
constexpr LongOption kHelp{"help", false};
constexpr LongOption kVersion{"version", false};
constexpr LongOption kLongOptions[] = {kConfigFile, kFailOnConfigError, kValidate, kProbe, kHelp,
                                       kVersion};

constexpr std::string_view kDescription =
    "Generates periodic metering heartbeat events that announce this machine is alive.";
constexpr std::string_view kConfigFileHelp = "Path to heartbeat event configuration file";
constexpr std::string_view kFailOnConfigErrorHelp =
    "With this flag, the heartbeat generator will fail fast if config file is not found. In its "
    "absence, the app will gracefully wait for the file to become available.";
constexpr std::string_view kValidateHelp =
    "Check the configuration file and print the event line it makes, then exit: the file is read "
    "once, no metadata service is asked and no heartbeat file is created. Exit status 0 when it "
    "is valid, 1 with the fault otherwise.";
// The probe's slack goes between the two.
constexpr std::string_view kProbeHelpBeforeSlack =
    "Tell whether the heartbeat that runs on this configuration is alive, then exit: status 0 "
    "when its file got a line within its Period and ";
constexpr std::string_view kProbeHelpAfterSlack =
    " s more, 1 with the reason otherwise. The heartbeat file is only looked at, never opened, "
    "and no metadata service is asked.";
constexpr std::string_view kHelpHelp = "Show this help and exit.";
constexpr std::string_view kVersionHelp = "Show the program's version and exit.";

CommandLineOutcome error(std::string text) {
  return {CommandLineOutcome::Kind::kError, {}, std::move(text)};
}

// True for empty text too: is_negative_number counts on that for "-.5", where no digit stands
// before the point, and tests for emptiness itself where a digit is needed.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "-1", "-2.5", "-.5": these may be values although they begin with '-'.
bool is_negative_number(std::string_view argument) {
  if (!argument.starts_with('-')) return false;
  const std::string_view number = argument.substr(1);
  const size_t point = number.find('.');
  // A lone "-" leaves nothing after the sign and is no number.
  if (point == std::string_view::npos) return !number.empty() && all_digits(number);
  const std::string_view fraction = number.substr(point + 1);
  // Only the first point splits, so "-1.2.3" fails on the fraction "2.3", and "-5." fails because
  // its fraction is empty.
  return all_digits(number.substr(0, point)) && !fraction.empty() && all_digits(fraction);
}

bool can_be_value(std::string_view argument) {
  return !argument.starts_with('-') || is_negative_number(argument);
}

// The option `name` is the whole name of, or a prefix of exactly one.
std::optional<LongOption> find_long_option(std::string_view name, std::string& problem) {
  std::optional<LongOption> found;
  std::string candidates;
  for (const LongOption& option : kLongOptions) {
    // A full name ends the search at once. No name in the table begins another, so its place there
    // does not matter.
    if (option.name == name) return option;
    // An empty name, as in "--=x", would be a prefix of every option; skipping it makes the
    // argument unrecognised instead of ambiguous.
    if (name.empty() || !option.name.starts_with(name)) continue;
    candidates += (candidates.empty() ? "--" : ", --") + std::string(option.name);
    // The second match ends the search: "--v" fits validate, then version, and the message names
    // these two.
    if (found) {
      problem = "ambiguous option " + text::quoted_text("--" + std::string(name)) + " (could be " +
                candidates + ")";
      return std::nullopt;
    }
    found = option;
  }
  if (!found) problem = "unrecognised option " + text::quoted_text("--" + std::string(name));
  return found;
}

// Breaks `text` into lines of at most `width` characters at blanks; each line
// after the first is indented by `indent`.
std::string wrapped(std::string_view text, size_t indent, size_t width) {
  std::string result;
  // The caller has already filled the first line up to the indent, so counting starts there and
  // not at 0.
  size_t line_length = indent;
  while (!text.empty()) {
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    // The 1 is the blank before the word: with width 80 and 75 characters on the line, a word of 4
    // still fits and one of 5 moves down. A word too long for any line stands alone and runs over,
    // since a line without words is never broken.
    if (line_length > indent && line_length + 1 + word.size() > width) {
      result += "\n" + std::string(indent, ' ');
      line_length = indent;
    } else if (line_length > indent) {
      result += ' ';
      ++line_length;
    }
    result += word;
    line_length += word.size();
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return result;
}

std::string help_entry(std::string_view option, std::string_view text) {
  constexpr size_t kTextColumn = 28;
  constexpr size_t kWidth = 80;
  std::string entry = "  " + std::string(option);
  // At least two blanks part the option from its text. "  --configFile PATH" has 19 characters and
  // gets 9 blanks; an entry longer than 26 sends its text to the next line, at the same column.
  entry += entry.size() + 2 <= kTextColumn ? std::string(kTextColumn - entry.size(), ' ')
                                           : "\n" + std::string(kTextColumn, ' ');
  return entry + wrapped(text, kTextColumn, kWidth) + "\n";
}

// The result is a view into argv[0] or a literal, so it stays valid while argv does. A null or
// empty argv[0], or one ending in '/', gives the fixed name.
std::string_view program_name(const char* argv0) {
  const std::string_view path = argv0 != nullptr ? argv0 : "";
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? "metering-heartbeat" : name;
}

}  // namespace

// The outcome starts as kRun and is filled in place. Checks that need the whole line (the required
// option, the excluded pair) wait until after the loop, so "--help" works without --configFile.
CommandLineOutcome CommandLine::parse(const std::vector<std::string_view>& arguments) {
  CommandLineOutcome outcome{CommandLineOutcome::Kind::kRun, {}, {}};
  bool has_config_file = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // The program takes no positional arguments, so anything after "--" is an error, while a "--"
    // at the end is accepted.
    if (argument == "--") {
      if (i + 1 < arguments.size())
        return error("unexpected argument " + text::quoted_text(arguments[i + 1]));
      break;
    }
    if (argument == "-h") return {CommandLineOutcome::Kind::kHelp, {}, {}};
    if (!argument.starts_with("--")) {
      // "-5" could be a value and is reported as an unexpected argument, "-x" as an unrecognised
      // option.
      return error(can_be_value(argument) ? "unexpected argument " + text::quoted_text(argument)
                                          : "unrecognised option " + text::quoted_text(argument));
    }
    const std::string_view body = argument.substr(2);
    // Only the first '=' separates, so "--configFile=a=b" gives the path "a=b". Without one,
    // substr takes the whole body as the name.
    const size_t equals = body.find('=');
    std::string problem;
    const std::optional<LongOption> option = find_long_option(body.substr(0, equals), problem);
    if (!option) return error(problem);
    // Later messages show the full name even when a shortened one was typed.
    const std::string shown = "--" + std::string(option->name);
    if (!option->takes_value) {
      if (equals != std::string_view::npos) return error(shown + " takes no value");
      if (option->name == kHelp.name) return {CommandLineOutcome::Kind::kHelp, {}, {}};
      if (option->name == kVersion.name) return {CommandLineOutcome::Kind::kVersion, {}, {}};
      if (option->name == kValidate.name) {
        outcome.options.validate = true;
      } else if (option->name == kProbe.name) {
        outcome.options.probe = true;
      } else {
        // Reached by --fail-on-config-error as the one flag left; a further flag without its own
        // branch above would end up here.
        outcome.options.fail_on_config_error = true;
      }
      continue;
    }
    if (equals != std::string_view::npos) {
      // A joined value skips can_be_value, so a path such as "-x" can be given this way.
      outcome.options.configFile = body.substr(equals + 1);
    } else if (i + 1 < arguments.size() && can_be_value(arguments[i + 1])) {
      // Advancing i consumes the value; otherwise the next round would read it as an argument of
      // its own.
      outcome.options.configFile = arguments[++i];
    } else {
      return error(shown + " needs a value: the path of the configuration file");
    }
    // Kept apart from the path itself, because "--configFile=" gives an empty path and still
    // counts as given.
    has_config_file = true;
  }
  if (!has_config_file) return error("the option --configFile is required");
  if (outcome.options.validate && outcome.options.probe) {
    return error("--validate and --probe cannot be given together");
  }
  return outcome;
}

std::string CommandLine::usage(std::string_view program) {
  return "usage: " + std::string(program) +
         " [-h] [--version] --configFile PATH [--fail-on-config-error] [--validate | --probe]\n";
}

std::string CommandLine::help(std::string_view program) {
  return usage(program) + "\n" + std::string(kDescription) + "\n\noptions:\n" +
         help_entry("--configFile PATH", kConfigFileHelp) +
         help_entry("--fail-on-config-error", kFailOnConfigErrorHelp) +
         help_entry("--validate", kValidateHelp) +
         help_entry("--probe", std::string(kProbeHelpBeforeSlack) + std::to_string(kProbeSlackSec) +
                                   std::string(kProbeHelpAfterSlack)) +
         help_entry("-h, --help", kHelpHelp) + help_entry("--version", kVersionHelp);
}

std::string CommandLine::version() {
  return std::string("metering-heartbeat ") + base::VERSION + "\n";
}

ParsedOptions parse_args(int argc, char** argv) {
  // With argc 0 there is no program name to skip and the range is empty. The views point into
  // argv, and parse copies what it keeps into strings.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string_view program = program_name(argc > 0 ? argv[0] : nullptr);
  CommandLineOutcome outcome = CommandLine::parse(arguments);
  switch (outcome.kind) {
    case CommandLineOutcome::Kind::kRun:
      // A member of a local is not moved implicitly; without std::move the strings would be
      // copied.
      return std::move(outcome.options);
    case CommandLineOutcome::Kind::kHelp:
      streams::Console::write_stdout(CommandLine::help(program));
      // Asked only after the write, so that a failed write can show in the exit status.
      std::exit(streams::Console::status_after_stdout(0));
    case CommandLineOutcome::Kind::kVersion:
      streams::Console::write_stdout(CommandLine::version());
      std::exit(streams::Console::status_after_stdout(0));
    case CommandLineOutcome::Kind::kError:
      // The other cases return or exit, so only an error reaches the code below the switch.
      break;
  }
  streams::Console::write_stderr(CommandLine::usage(program) + std::string(program) +
                                 ": error: " + outcome.error + "\n");
  std::exit(2);
}

// Reports the path and the fail-fast flag only; validate and probe do not appear in the line.
std::string options_line(const ParsedOptions& options) {
  return "Args passed to the app:  {'configFile': " + text::quoted_text(options.configFile) +
         ", 'fail_on_config_error': " + (options.fail_on_config_error ? "True" : "False") + "}";
}

}  // namespace metering_heartbeat::app
