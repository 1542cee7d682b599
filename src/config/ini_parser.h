#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace metering_heartbeat::config {

// Keys (folded to lower case) and their values, as the file gives them:
// references are left for the reader to resolve.
using IniKeys = std::map<std::string, std::string, std::less<>>;

// The sections of one file by their exact names, and the keys of [DEFAULT].
struct IniContents {
  std::map<std::string, IniKeys, std::less<>> sections;
  IniKeys defaults;
};

// Takes decoded text apart into sections and keys by the dialect's rules.
// Each line is taken by the first rule that fits it:
//   1. comment: first non-blank character is '#' or ';' (also inside a value);
//   2. empty line: kept as an empty line of a value only if the value goes on;
//   3. continuation: indented further than the line of the current key;
//   4. section header: "[name]" after trimming; text after ']' is ignored;
//   5. before the first header anything else is an error, reported at once;
//   6. key line: "key = value" or "key: value", split at the first separator;
//   7. anything else: collected and reported together after the last line.
class IniParser {
 public:
  // Parses `text`; `path` names the file in error messages. Throws
  // ConfigurationError for the faults of rules 4 to 7.
  static IniContents parse(std::string_view text, const std::string& path);

  // Folds a key name the way keys are stored: ASCII letters to lower case.
  static std::string fold_key(std::string_view key);

  // Blanks, trimmed from lines, keys and values: space, tab, vertical tab, form feed.
  static std::string_view trim(std::string_view text);
};

}  // namespace metering_heartbeat::config
