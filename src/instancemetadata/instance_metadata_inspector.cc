#include "instancemetadata/instance_metadata_inspector.h"

#include <chrono>

#include "base/text_quoting.h"
#include "base/wall_clock.h"
#include "instancemetadata/answer_reader.h"
#include "instancemetadata/ec2_session_token.h"
#include "instancemetadata/metadata_failures.h"

namespace instancemetadata {
namespace {

// EC2 and Azure publish their services on this link-local address, GCP under this name.
constexpr const char* kLinkLocalService = "http://169.254.169.254";
constexpr const char* kGcpService = "http://metadata.google.internal";

bool is_retryable(int status) { return status == 429 || status == 500; }
bool abandons_provider(int status) { return status == 400 || status == 404; }

}  // namespace

const CloudProvider InstanceMetadataInspector::EC2_ENDPOINT{
    "EC2",
    {{"all", std::string(kLinkLocalService) + "/latest/dynamic/instance-identity/document"}},
    {}};

const CloudProvider InstanceMetadataInspector::AZURE_VM_ENDPOINT{
    "Azure VM",
    {{"all", std::string(kLinkLocalService) + "/metadata/instance?api-version=2019-06-04"}},
    {{"Metadata", "true"}}};

const CloudProvider InstanceMetadataInspector::GCP_ENDPOINT{
    "GCP VM",
    {{"id", std::string(kGcpService) + "/computeMetadata/v1/instance/id"},
     {"machine-type", std::string(kGcpService) + "/computeMetadata/v1/instance/machine-type"},
     {"ip", std::string(kGcpService) +
                "/computeMetadata/v1/instance/network-interfaces/0/forwarded-ips/"}},
    {{"Metadata-Flavor", "Google"}}};

const heartbeat::Logger InstanceMetadataInspector::LOG{"InstanceMetadataInspector"};

InstanceMetadataInspector::ProviderTable InstanceMetadataInspector::provider_table() {
  return {
      {EC2_ENDPOINT, &Ec2SessionToken::fetch_document, &_extract_ec2_metadata},
      {AZURE_VM_ENDPOINT, &_attempt_lookup_provider, &_extract_azure_vm_metadata},
      {GCP_ENDPOINT, &_attempt_lookup_provider, &_extract_gcp_vm_metadata},
  };
}

std::optional<JsonValue> InstanceMetadataInspector::_attempt_lookup_provider(
    const std::string& url, const HeaderMap& headers) {
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(TIMEOUT_SEC));
  std::string body = MetadataHttp::get(url, headers, {.wait = timeout});
  try {
    return AnswerReader::read(body);
  } catch (const OtherFailure& failure) {
    throw OtherFailure(std::string(failure.what()) + ": GET " + url);
  }
}

void InstanceMetadataInspector::sleep_seconds(int seconds) { heartbeat::WallClock::sleep(seconds); }

std::optional<InstanceMetadata> InstanceMetadataInspector::lookup_metadata(
    const ProviderTable& providers, const Sleeper& sleep) const {
  for (const ProviderLookup& entry : providers) {
    if (auto found = lookup_provider(entry, sleep)) return found;
  }
  return std::nullopt;
}

std::optional<InstanceMetadata> InstanceMetadataInspector::lookup_provider(
    const ProviderLookup& entry, const Sleeper& sleep) {
  const std::string& label = entry.provider.label;
  for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
    LOG.info("Retrieving " + label + " metadata (attempt " + std::to_string(attempt) + ")...");
    try {
      return run_attempt(entry);
    } catch (const HttpErrorStatus& status) {
      if (abandons_provider(status.code())) return std::nullopt;
      if (!is_retryable(status.code())) throw;
      LOG.warning("Retryable error: " + std::to_string(status.code()) + " " +
                  heartbeat::escaped_controls(status.reason()));
      // The tenth attempt is paused after as well, before the next provider.
      sleep(RETRY_INTERVAL_SEC);
    } catch (const ConnectionFailure&) {
      return std::nullopt;
    } catch (const std::exception& failure) {
      LOG.error("Unexpected error happened when looking up instance metadata from " + label,
                heartbeat::escaped_controls(failure.what()));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first failure ends the attempt: later URLs are not fetched.
InstanceMetadata InstanceMetadataInspector::run_attempt(const ProviderLookup& entry) {
  RawMetadata raw_metadata;
  for (const auto& [index_key, url] : entry.provider.url_map) {
    if (auto answer = entry.fetch(url, entry.provider.headers)) {
      raw_metadata.insert_or_assign(index_key, std::move(*answer));
    }
  }
  return entry.extraction(raw_metadata);
}

}  // namespace instancemetadata
