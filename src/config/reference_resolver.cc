#include "config/reference_resolver.h"

#include "base/text_quoting.h"
#include "config/configuration_error.h"
#include "config/ini_parser.h"

namespace heartbeat {
namespace {

class Resolution {
 public:
  Resolution(std::string_view section, const ReferenceResolver::Lookup& lookup)
      : section_(section), lookup_(lookup) {}

  std::string resolve(std::string_view key, const std::string& value, int depth) const;

 private:
  [[noreturn]] void fail(std::string_view key, std::string_view reference,
                         const std::string& problem) const {
    throw ConfigurationError("faulty reference " + quoted_text(reference) + " in key " +
                             quoted_text(key) + " of section [" + std::string(section_) +
                             "]: " + problem);
  }

  std::string_view section_;
  const ReferenceResolver::Lookup& lookup_;
};

std::string Resolution::resolve(std::string_view key, const std::string& value, int depth) const {
  std::string result;
  size_t position = 0;
  while (position < value.size()) {
    const size_t percent = value.find('%', position);
    result.append(value, position,
                  percent == std::string::npos ? std::string::npos : percent - position);
    if (percent == std::string::npos) break;
    if (value.compare(percent, 2, "%%") == 0) {
      result += '%';
      position = percent + 2;
      continue;
    }
    const size_t close = value.find(')', percent + 2);
    if (value.compare(percent, 2, "%(") != 0 || close == std::string::npos ||
        close == percent + 2 || value.compare(close, 2, ")s") != 0) {
      fail(key, std::string_view(value).substr(percent),
           "a percent sign must be followed by '%' or '(name)s'");
    }
    const std::string_view reference = std::string_view(value).substr(percent, close + 2 - percent);
    const std::string_view name = reference.substr(2, reference.size() - 4);
    const std::string* referenced = lookup_(IniParser::fold_key(name));
    if (referenced == nullptr) fail(key, reference, "there is no such key");
    if (referenced->find('%') == std::string::npos) {
      result += *referenced;
    } else if (depth == ReferenceResolver::kMaxDepth) {
      fail(key, reference,
           "more than " + std::to_string(ReferenceResolver::kMaxDepth) +
               " values in a row hold references (is there a loop?)");
    } else {
      result += resolve(name, *referenced, depth + 1);
    }
    position = close + 2;
  }
  return result;
}

}  // namespace

std::string ReferenceResolver::resolve(std::string_view section, std::string_view key,
                                       const std::string& value, const Lookup& lookup) {
  if (value.find('%') == std::string::npos) return value;
  return Resolution(section, lookup).resolve(key, value, 1);
}

}  // namespace heartbeat
