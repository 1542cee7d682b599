/*
 * Loads an INI file and answers typed queries on its sections. read() takes the bytes through
 * decoding and parsing into the section and default maps, which every query then searches. A query
 * finds its section, looks up the raw text there and then among the defaults, and resolves the
 * references in it; the number queries parse that resolved text. Errors in a query are thrown as
 * ConfigurationError, prefixed with the path of the last file read.
 */
#include "config/configuration.h"

#include "config/number_parser.h"
#include "config/reference_resolver.h"
#include "config/text_decoding.h"
#include "config/text_file.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::config {
namespace {

std::string key_in_section(std::string_view key, std::string_view section) {
  return "key " + text::quoted_excerpt(key) + " of section [" + std::string(section) + "]";
}

}  // namespace

bool Configuration::read(const std::string& path, std::string* why_not) {
  const std::optional<std::string> bytes = TextFile::read_whole(path, why_not);
  if (!bytes) return false;
  const std::string text = TextDecoding::decode(*bytes, TextDecoding::locale_encoding(), path);
  IniContents contents = IniParser::parse(text, path);
  // The members change only once decoding and parsing have both returned, so a file that cannot be
  // read, or an exception from either step, leaves the earlier contents and path in place.
  sections_ = std::move(contents.sections);
  defaults_ = std::move(contents.defaults);
  path_ = path;
  return true;
}

std::string Configuration::text_value(std::string_view section, std::string_view key) const {
  const Keys& keys = existing_section(section);
  const std::string* raw = raw_value(keys, key);
  if (raw == nullptr) {
    throw ConfigurationError(path_ + ": " + key_in_section(key, section) + " is missing");
  }
  return resolved(section, keys, key, *raw);
}

// Only the key is optional: a section that does not exist still throws, as in text_value.
std::optional<std::string> Configuration::optional_text_value(std::string_view section,
                                                              std::string_view key) const {
  const Keys& keys = existing_section(section);
  const std::string* raw = raw_value(keys, key);
  if (raw == nullptr) return std::nullopt;
  return resolved(section, keys, key, *raw);
}

int64_t Configuration::integer_value(std::string_view section, std::string_view key) const {
  const std::string text = text_value(section, key);
  const std::optional<int64_t> value = NumberParser::to_integer(text);
  if (!value) {
    // Quotes the text after its references are resolved, which may differ from what the file shows
    // for this key.
    throw ConfigurationError(path_ + ": " + key_in_section(key, section) + " holds " +
                             text::quoted_excerpt(text) + ", which is not an integer");
  }
  return *value;
}

double Configuration::decimal_value(std::string_view section, std::string_view key) const {
  const std::string text = text_value(section, key);
  const std::optional<double> value = NumberParser::to_decimal(text);
  if (!value) {
    throw ConfigurationError(path_ + ": " + key_in_section(key, section) + " holds " +
                             text::quoted_excerpt(text) + ", which is not a decimal number");
  }
  return *value;
}

SectionView Configuration::section(std::string_view name) const {
  // Called for its exception alone, so that a wrong name fails here and not at the first key read
  // through the view.
  existing_section(name);
  return SectionView(*this, std::string(name));
}

// Section names are matched as given, without the folding that keys get. The reference points into
// sections_, so it must not be kept across a read().
const Configuration::Keys& Configuration::existing_section(std::string_view name) const {
  const auto found = sections_.find(name);
  if (found == sections_.end()) {
    throw ConfigurationError(path_ + ": there is no section [" + std::string(name) +
                             "] (section names are case-sensitive)");
  }
  return found->second;
}

const std::string* Configuration::raw_value(const Keys& section, std::string_view key) const {
  const std::string folded = IniParser::fold_key(key);
  // The section comes first, so its own value hides a default of the same key; null means that
  // neither map has it.
  for (const Keys* keys : {&section, &defaults_}) {
    const auto found = keys->find(folded);
    if (found != keys->end()) return &found->second;
  }
  return nullptr;
}

std::string Configuration::resolved(std::string_view section_name, const Keys& section,
                                    std::string_view key, const std::string& raw) const {
  // A reference is looked up like the key itself, in the same section and then the defaults, so it
  // cannot reach into another section through this callback.
  return ReferenceResolver::resolve(
      section_name, key, raw, [&](std::string_view folded) { return raw_value(section, folded); });
}

}  // namespace metering_heartbeat::config
