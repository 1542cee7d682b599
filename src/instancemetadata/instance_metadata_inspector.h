#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "instancemetadata/instance_metadata.h"
#include "instancemetadata/lookup_bounds.h"
#include "instancemetadata/lookup_deadline.h"
#include "instancemetadata/provider_lookup.h"
#include "streams/diagnostics.h"

namespace metering_heartbeat::instancemetadata {

// Finds the machine's identity from the metadata services of EC2, Azure and
// GCP, in that order, retrying each up to MAX_ATTEMPTS times, all within the
// time bounds of lookup_bounds.h. Holds no state: every call starts afresh.
// Each provider's service, requests and extraction are its row of
// provider_table(); each request is MetadataRequest's.
class InstanceMetadataInspector {
 public:
  // Pauses the calling thread.
  using Sleeper = std::function<void(std::chrono::microseconds pause)>;

  static constexpr double TIMEOUT_SEC = LookupBounds::TIMEOUT_SEC;
  static constexpr int MAX_ATTEMPTS = LookupBounds::MAX_ATTEMPTS;
  static constexpr int RETRY_INTERVAL_SEC = LookupBounds::RETRY_INTERVAL_SEC;
  static const streams::Logger LOG;

  // EC2, Azure VM and GCP VM, in lookup order. Given a `service`
  // ("http://host[:port]"), every provider asks it instead of its own.
  static ProviderTable provider_table(const std::string& service = "");
  // Sleeps for `pause`, resuming after signals.
  static void sleep_for(std::chrono::microseconds pause);

  // The identity from the first provider that yields one, with that
  // provider's label, or nothing. Throws HttpErrorStatus ("{code} {reason}")
  // for an error status other than 400, 404, 429 and 500, which ends the
  // lookup at once; handles every other failure itself. Pauses through
  // `sleep` after each 429 and 500. Once `bounds.lookup` has passed on
  // `clock`, no request or pause goes on and the lookup yields nothing.
  std::optional<FoundIdentity> lookup_metadata(const ProviderTable& providers = provider_table(),
                                               const Sleeper& sleep = sleep_for,
                                               const LookupBounds& bounds = LookupBounds(),
                                               const LookupDeadline::Clock& clock = {}) const;

  // One GET of `url` with `headers`: the answer, or nothing for a JSON null.
  // Throws HttpErrorStatus, ConnectionFailure or OtherFailure.
  static std::optional<JsonValue> _attempt_lookup_provider(
      const std::string& url, const HeaderMap& headers,
      const LookupDeadline& deadline = LookupDeadline());

 private:
  // The record from `entry`'s attempts, or nothing when the provider is
  // abandoned, has used up its attempts or the deadline has passed.
  static std::optional<InstanceMetadata> lookup_provider(const ProviderLookup& entry,
                                                         const Sleeper& sleep,
                                                         const LookupDeadline& deadline);
  static InstanceMetadata run_attempt(const ProviderLookup& entry, const LookupDeadline& deadline);
};

}  // namespace metering_heartbeat::instancemetadata
