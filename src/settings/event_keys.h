#pragma once

#include <optional>
#include <string>

namespace metering_heartbeat::settings {

// The service that the events are about.
struct Service {
  std::string type;     // ServiceType: a value name of the schema's enumeration
  std::string version;  // ServiceVersion, possibly empty
  // ServiceConfiguration: a value name of ServiceFeature, when given.
  std::optional<std::string> configuration;

  bool operator==(const Service&) const = default;
};

// The [Event] keys besides the identity. An optional key is held only when it
// is given, present with a non-empty value: an empty one counts as absent.
struct EventKeys {
  // MeteredResourceZOK when given, else ClusterZOK when given.
  std::optional<std::string> zok;
  Service service;
  std::optional<std::string> creator_zok;
  std::optional<std::string> environment_zok;
  std::optional<std::string> metered_resource_name;
  std::optional<std::string> host_group;

  bool operator==(const EventKeys&) const = default;
};

}  // namespace metering_heartbeat::settings
