#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration_error.h"
#include "config/ini_parser.h"

namespace metering_heartbeat::config {

class SectionView;

// The loaded INI file: sections with case-sensitive names holding keys with
// case-insensitive names, plus the defaults of a [DEFAULT] section, which every
// section sees beneath its own keys. Values are resolved (%(key)s references)
// when they are read, not when loaded, so a fault in a value that is never
// read goes unnoticed.
class Configuration {
 public:
  // Reads the file at `path` into this configuration. Returns false, leaving
  // the configuration unchanged, when the file cannot be opened or is a
  // directory, with the reason in `*why_not` unless the file does not exist
  // (TextFile::read_whole); throws ConfigurationError when it is no regular
  // file, when it is too large, when reading it fails, when it cannot be
  // decoded in the locale's encoding, or when it breaks the dialect.
  bool read(const std::string& path, std::string* why_not = nullptr);

  // The value of `key` in `section` (or the defaults), references resolved.
  // Throws ConfigurationError naming the section or key when absent.
  std::string text_value(std::string_view section, std::string_view key) const;
  // The text value converted; throws ConfigurationError naming the text when it
  // is not a number of that kind (see NumberParser for the accepted forms).
  int64_t integer_value(std::string_view section, std::string_view key) const;
  double decimal_value(std::string_view section, std::string_view key) const;

  // A view of one section; throws ConfigurationError naming the section when absent.
  SectionView section(std::string_view name) const;

  // The text value, or nothing when the key is neither in the section nor
  // among the defaults. An empty value is returned as the empty text.
  std::optional<std::string> optional_text_value(std::string_view section,
                                                 std::string_view key) const;

 private:
  using Keys = IniKeys;

  const Keys& existing_section(std::string_view name) const;
  const std::string* raw_value(const Keys& section, std::string_view key) const;
  std::string resolved(std::string_view section_name, const Keys& section, std::string_view key,
                       const std::string& raw) const;

  std::map<std::string, Keys, std::less<>> sections_;
  Keys defaults_;
  std::string path_;
};

// The keys of one section, read through the configuration that holds it. The
// configuration must outlive the view.
class SectionView {
 public:
  SectionView(const Configuration& configuration, std::string name)
      : configuration_(&configuration), name_(std::move(name)) {}

  // The value, with an error naming the key when it is absent.
  std::string required_value(std::string_view key) const {
    return configuration_->text_value(name_, key);
  }
  // The value, or nothing when the key is neither in the section nor among the defaults.
  std::optional<std::string> optional_value(std::string_view key) const {
    return configuration_->optional_text_value(name_, key);
  }

 private:
  const Configuration* configuration_;
  std::string name_;
};

}  // namespace metering_heartbeat::config
