/*
 * Turns decoded INI text into maps of sections, keys and raw values. The text is split into
 * numbered lines, which go in file order through one ParseState; it remembers the open section and
 * the value that an indented line may extend, so each line is read in the light of those before
 * it. After the last line, finish() hands over the maps or reports the collected faulty lines. The
 * lines are views into the caller's text, while the maps hold copies. Key folding is shared with
 * the reference lookup, so both agree on the stored form of a name.
 */
#include "config/ini_parser.h"

#include <optional>
#include <vector>

#include "config/configuration_error.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::config {
namespace {

constexpr std::string_view kBlanks = " \t\v\f";
constexpr std::string_view kDefaultSection = "DEFAULT";

struct Line {
  size_t number;
  std::string_view text;
};

// Lines end in LF, CR LF or CR.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({lines.size() + 1, text.substr(start)});
      break;
    }
    // The number is taken before the push, so the first line is 1. For "a\r\nb" the lines are 1
    // "a" and 2 "b": the CR at index 1 is followed by LF, so the next start is 3. A line end at
    // the very end of the text adds no empty line after it.
    lines.push_back({lines.size() + 1, text.substr(start, end - start)});
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// Counts characters, so a tab weighs as much as one space.
size_t indentation(std::string_view line) {
  const size_t first = line.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? line.size() : first;
}

// "[name]" with at least one character before the first ']'.
std::optional<std::string_view> header_name(std::string_view trimmed) {
  // The size test comes first because it guards the two index reads. For "[ab] x" the closing
  // bracket is at 3 and the name is the 2 characters from index 1.
  if (trimmed.size() < 3 || trimmed[0] != '[' || trimmed[1] == ']') return std::nullopt;
  const size_t close = trimmed.find(']', 2);
  if (close == std::string_view::npos) return std::nullopt;
  return trimmed.substr(1, close - 1);
}

class ParseState {
 public:
  explicit ParseState(const std::string& path) : path_(path) {}

  void take(const Line& line);
  IniContents finish();

 private:
  void open_section(const Line& line, std::string_view name);
  void add_key(const Line& line, size_t separator);
  std::string where(const Line& line) const {
    return path_ + ": line " + std::to_string(line.number) + ": ";
  }

  const std::string& path_;
  IniContents contents_;
  // Points into contents_, as value_ does; both stay valid while keys and sections are added,
  // because std::map does not move its entries. Null until the first header.
  IniKeys* section_ = nullptr;
  std::string section_name_;
  // The key whose value continuation lines extend; null when there is none.
  std::string* value_ = nullptr;
  size_t value_indentation_ = 0;
  // Empty lines seen inside the current value; they join it only if a
  // continuation line follows, so a value never ends in empty lines.
  size_t pending_empty_lines_ = 0;
  std::vector<std::string> faulty_lines_;
};

void ParseState::take(const Line& line) {
  const std::string_view trimmed = IniParser::trim(line.text);
  if (trimmed.empty()) {
    if (value_ != nullptr) ++pending_empty_lines_;
    return;
  }
  // Tested before continuation, so an indented comment inside a value is dropped without ending
  // that value.
  if (trimmed[0] == '#' || trimmed[0] == ';') return;
  // Must come before the header and key tests: a line such as "  [x]" or "  b = 1" below a less
  // indented key is text of that key's value. Equal indentation starts something new.
  if (value_ != nullptr && indentation(line.text) > value_indentation_) {
    // One line feed ends the previous line, and one more stands for each empty line between. "a",
    // an empty line and an indented "b" give "a\n\nb".
    value_->append(pending_empty_lines_ + 1, '\n');
    value_->append(trimmed);
    pending_empty_lines_ = 0;
    return;
  }
  if (const auto name = header_name(trimmed)) return open_section(line, *name);
  if (section_ == nullptr) {
    throw ConfigurationError(where(line) + text::quoted_excerpt(line.text) +
                             " comes before the first section header");
  }
  const size_t separator = trimmed.find_first_of("=:");
  // A line such as "= 5" has a separator but no key name, and so falls through to the faulty
  // lines.
  if (separator != std::string_view::npos &&
      !IniParser::trim(trimmed.substr(0, separator)).empty()) {
    return add_key(line, separator);
  }
  faulty_lines_.push_back("line " + std::to_string(line.number) + ": " +
                          text::quoted_excerpt(line.text));
}

void ParseState::open_section(const Line& line, std::string_view name) {
  // Without this, an indented line after the header would extend the last key of the section
  // before.
  value_ = nullptr;
  section_name_ = name;
  // The defaults may be opened more than once; their keys gather in one map, where a repeated key
  // still fails.
  if (name == kDefaultSection) {
    section_ = &contents_.defaults;
    return;
  }
  const auto [entry, added] = contents_.sections.try_emplace(section_name_);
  if (!added) {
    throw ConfigurationError(where(line) + "section [" + text::escaped_controls(section_name_) +
                             "] is given twice");
  }
  section_ = &entry->second;
}

void ParseState::add_key(const Line& line, size_t separator) {
  const std::string_view trimmed = IniParser::trim(line.text);
  const std::string_view key = IniParser::trim(trimmed.substr(0, separator));
  // The separator is an index into the trimmed line, hence the same trim above. Later separators
  // stay in the value: "a = b:c" gives "b:c".
  const auto [entry, added] = section_->try_emplace(IniParser::fold_key(key),
                                                    IniParser::trim(trimmed.substr(separator + 1)));
  if (!added) {
    throw ConfigurationError(where(line) + "key " + text::quoted_excerpt(key) +
                             " is given twice in section [" +
                             text::escaped_controls(section_name_) + "] (key names ignore case)");
  }
  value_ = &entry->second;
  value_indentation_ = indentation(line.text);
  pending_empty_lines_ = 0;
}

IniContents ParseState::finish() {
  if (!faulty_lines_.empty()) {
    std::string message =
        path_ + ": lines that are neither a section header, a key line nor a comment:";
    for (const std::string& faulty : faulty_lines_) message += "\n  " + faulty;
    throw ConfigurationError(message);
  }
  // Moves the maps out, so the state is spent after this call.
  return std::move(contents_);
}

}  // namespace

IniContents IniParser::parse(std::string_view text, const std::string& path) {
  ParseState state(path);
  for (const Line& line : split_lines(text)) state.take(line);
  return state.finish();
}

std::string IniParser::fold_key(std::string_view key) {
  std::string folded(key);
  for (char& c : folded) {
    // Bytes outside A to Z stay as they are, which leaves multi-byte UTF-8 characters whole and
    // the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string_view IniParser::trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

}  // namespace metering_heartbeat::config
