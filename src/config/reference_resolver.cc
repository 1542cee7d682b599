/*
 * Expands %(name)s references and %% in one raw value, depth first. The recursion walks a value
 * from left to right, copies plain text to a shared result and descends into a referenced value
 * that itself holds a percent sign. Two limits bound the work: depth ends chains and loops, and
 * the size of the shared result ends references that fan out.
 */
#include "config/reference_resolver.h"

#include "config/configuration_error.h"
#include "config/ini_parser.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::config {
namespace {

// Resolves the value of one key read, `key_read`, writing the result into one
// string, whose size bounds the whole resolution however the references nest.
class Resolution {
 public:
  Resolution(std::string_view section, std::string_view key_read,
             const ReferenceResolver::Lookup& lookup)
      : section_(section), key_read_(key_read), lookup_(lookup) {}

  // Appends `value`, the raw value of `key`, resolved, to `result`.
  void append(std::string& result, std::string_view key, const std::string& value, int depth) const;

 private:
  void append_text(std::string& result, std::string_view text) const {
    // Checked before appending, so the result does not grow past the limit. Depth alone would not
    // do: ten values in a chain, each with ten references to the next, ask for 10^10 copies of the
    // last.
    if (result.size() + text.size() > ReferenceResolver::kMaxResolvedBytes) {
      throw ConfigurationError("key " + text::quoted_text(key_read_) + " of section [" +
                               std::string(section_) + "] resolves to more than " +
                               std::to_string(ReferenceResolver::kMaxResolvedBytes) + " bytes (" +
                               std::to_string(ReferenceResolver::kMaxResolvedMebibytes) +
                               " MiB): its references multiply");
    }
    result.append(text);
  }

  // Takes the key whose value holds the fault, which may lie further down the chain than the key
  // being read.
  [[noreturn]] void fail(std::string_view key, std::string_view reference,
                         const std::string& problem) const {
    throw ConfigurationError("faulty reference " + text::quoted_excerpt(reference) + " in key " +
                             text::quoted_excerpt(key) + " of section [" + std::string(section_) +
                             "]: " + problem);
  }

  std::string_view section_;
  std::string_view key_read_;
  const ReferenceResolver::Lookup& lookup_;
};

void Resolution::append(std::string& result, std::string_view key, const std::string& value,
                        int depth) const {
  const std::string_view text = value;
  size_t position = 0;
  while (position < value.size()) {
    const size_t percent = value.find('%', position);
    append_text(result, text.substr(position, percent == std::string::npos ? std::string_view::npos
                                                                           : percent - position));
    if (percent == std::string::npos) break;
    // Has to be tested before the reference form. After "%%" both characters are skipped, so
    // "%%(a)s" gives the literal text "%(a)s".
    if (value.compare(percent, 2, "%%") == 0) {
      append_text(result, "%");
      position = percent + 2;
      continue;
    }
    const size_t close = value.find(')', percent + 2);
    // The npos test must stand before the compare at `close`, since compare throws for a position
    // past the end. An empty name, "%()s", is refused too.
    if (value.compare(percent, 2, "%(") != 0 || close == std::string::npos ||
        close == percent + 2 || value.compare(close, 2, ")s") != 0) {
      fail(key, text.substr(percent), "a percent sign must be followed by '%' or '(name)s'");
    }
    const std::string_view reference = text.substr(percent, close + 2 - percent);
    // Drops "%(" in front and ")s" behind: "%(name)s" has 8 characters, and the 4 from index 2 are
    // the name.
    const std::string_view name = reference.substr(2, reference.size() - 4);
    const std::string* referenced = lookup_(IniParser::fold_key(name));
    if (referenced == nullptr) fail(key, reference, "there is no such key");
    // Plain values are copied here and do not count towards the depth.
    if (referenced->find('%') == std::string::npos) {
      // A value that refers to itself is entered at depths 1 to 10, and its next reference fails
      // here instead of recursing without end.
      append_text(result, *referenced);
    } else if (depth == ReferenceResolver::kMaxDepth) {
      fail(key, reference,
           "more than " + std::to_string(ReferenceResolver::kMaxDepth) +
               " values in a row hold references (is there a loop?)");
    } else {
      // The name goes on as written in the file, not folded, so that an error message shows it in
      // that spelling.
      append(result, name, *referenced, depth + 1);
    }
    position = close + 2;
  }
}

}  // namespace

std::string ReferenceResolver::resolve(std::string_view section, std::string_view key,
                                       const std::string& value, const Lookup& lookup) {
  if (value.find('%') == std::string::npos) return value;
  std::string result;
  // The value being read counts as the first of the chain.
  Resolution(section, key, lookup).append(result, key, value, 1);
  return result;
}

}  // namespace metering_heartbeat::config
