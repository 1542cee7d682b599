/*
 * Walks the provider table in order and returns the first identity that a provider yields.
 * lookup_metadata makes one LookupDeadline, which the fetches and pauses of that call share. For
 * each row, lookup_provider calls run_attempt and turns its failures into a retry, a move to the
 * next provider or the end of the whole lookup. run_attempt collects the answers under their index
 * keys and hands them to the row's extraction.
 */
#include "instancemetadata/instance_metadata_inspector.h"

#include "base/wall_clock.h"
#include "instancemetadata/azure_vm_provider.h"
#include "instancemetadata/ec2_provider.h"
#include "instancemetadata/gcp_vm_provider.h"
#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/metadata_request.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::instancemetadata {
namespace {

// An error status in neither of these two sets, such as 403 or 503, is neither retried nor
// skipped.
bool is_retryable(int status) { return status == 429 || status == 500; }
bool abandons_provider(int status) { return status == 400 || status == 404; }

// Cuts fractions off: a bound of 1500000 microseconds is logged as "1".
std::string whole_seconds(std::chrono::microseconds duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

const streams::Logger InstanceMetadataInspector::LOG{"InstanceMetadataInspector"};

ProviderTable InstanceMetadataInspector::provider_table(const std::string& service) {
  return {
      Ec2Provider::row(service),
      AzureVmProvider::row(service),
      GcpVmProvider::row(service),
  };
}

std::optional<JsonValue> InstanceMetadataInspector::_attempt_lookup_provider(
    const std::string& url, const HeaderMap& headers, const LookupDeadline& deadline) {
  return MetadataRequest::get(url, headers, deadline);
}

void InstanceMetadataInspector::sleep_for(std::chrono::microseconds pause) {
  base::WallClock::sleep(std::chrono::duration<double>(pause).count());
}

std::optional<FoundIdentity> InstanceMetadataInspector::lookup_metadata(
    const ProviderTable& providers, const Sleeper& sleep, const LookupBounds& bounds,
    const LookupDeadline::Clock& clock) const {
  const LookupDeadline deadline(bounds, clock);
  for (const ProviderLookup& entry : providers) {
    if (auto found = lookup_provider(entry, sleep, deadline)) {
      return FoundIdentity{std::move(*found), entry.provider.label};
    }
    // Looked at only after a provider yielded nothing, so an identity that arrives just as the
    // time runs out is still returned.
    if (deadline.passed()) {
      LOG.warning("Instance metadata lookup stopped after " + whole_seconds(bounds.lookup) +
                  " s, its time bound");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<InstanceMetadata> InstanceMetadataInspector::lookup_provider(
    const ProviderLookup& entry, const Sleeper& sleep, const LookupDeadline& deadline) {
  const std::string& label = entry.provider.label;
  for (int attempt = 1; attempt <= deadline.bounds().max_attempts && !deadline.passed();
       ++attempt) {
    LOG.info("Retrieving " + label + " metadata (attempt " + std::to_string(attempt) + ")...");
    try {
      // The handlers go from the specific types to the general one. HttpErrorStatus and
      // ConnectionFailure are std::exceptions too, so the last clause would swallow the retries if
      // it came first.
      return run_attempt(entry, deadline);
    } catch (const HttpErrorStatus& status) {
      if (abandons_provider(status.code())) return std::nullopt;
      // The clauses below do not catch what this handler throws, so the status reaches the caller
      // of lookup_metadata.
      if (!is_retryable(status.code())) throw;
      LOG.warning("Retryable error: " + std::to_string(status.code()) + " " +
                  text::escaped_controls(status.reason()));
      // The tenth attempt is paused after as well, before the next provider.
      sleep(deadline.next_pause());
    } catch (const ConnectionFailure&) {
      return std::nullopt;
    } catch (const std::exception& failure) {
      // Extraction failures end here as well, since run_attempt extracts inside the try. They are
      // logged and not retried.
      LOG.error("Unexpected error happened when looking up instance metadata from " + label,
                text::escaped_controls(failure.what()));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first failure ends the attempt: later URLs are not fetched.
InstanceMetadata InstanceMetadataInspector::run_attempt(const ProviderLookup& entry,
                                                        const LookupDeadline& deadline) {
  RawMetadata raw_metadata;
  for (const auto& [index_key, url] : entry.provider.url_map) {
    // An answer of nothing leaves its key absent, and a read_path that starts at that key then
    // throws ExtractionFailure.
    if (auto answer = entry.fetch(url, entry.provider.headers, deadline)) {
      raw_metadata.insert_or_assign(index_key, std::move(*answer));
    }
  }
  return entry.extraction(raw_metadata);
}

}  // namespace metering_heartbeat::instancemetadata
