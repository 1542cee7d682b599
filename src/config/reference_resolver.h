#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace metering_heartbeat::config {

// Replaces the references in a value at the moment it is read: %(name)s by
// the value of key `name` (any case) of the same section or the defaults,
// resolved in turn, and %% by one percent sign.
class ReferenceResolver {
 public:
  // Values holding a percent sign resolved along one chain, the one read included.
  static constexpr int kMaxDepth = 10;
  // The longest resolved value: references that each hold several others
  // multiply, and depth alone does not bound what they make.
  static constexpr size_t kMaxResolvedMebibytes = 1;
  static constexpr size_t kMaxResolvedBytes = kMaxResolvedMebibytes << 20;

  // Finds the raw value of a folded key name; null when there is none.
  using Lookup = std::function<const std::string*(std::string_view folded_key)>;

  // Resolves `value`, the raw value of `key` in `section`. Throws
  // ConfigurationError naming the key, the section and the reference for a
  // percent sign not followed by "%" or "(name)s", a reference to a missing
  // key, and a chain longer than kMaxDepth (which is how loops end); throws
  // ConfigurationError naming the key and the section when the resolved value
  // would pass kMaxResolvedBytes.
  static std::string resolve(std::string_view section, std::string_view key,
                             const std::string& value, const Lookup& lookup);
};

}  // namespace metering_heartbeat::config
