#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instancemetadata/lookup_bounds.h"
#include "instancemetadata/lookup_deadline.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"

namespace metering_heartbeat::instancemetadata::metadatatest {

// Paths the metadata services are asked for.
inline constexpr const char* kEc2Document = "/latest/dynamic/instance-identity/document";
inline constexpr const char* kEc2Token = "/latest/api/token";
inline constexpr const char* kAzureDocument = "/metadata/instance";
inline constexpr const char* kGcpId = "/computeMetadata/v1/instance/id";
inline constexpr const char* kGcpMachineType = "/computeMetadata/v1/instance/machine-type";
inline constexpr const char* kGcpIp =
    "/computeMetadata/v1/instance/network-interfaces/0/forwarded-ips/";

// The machine's name and address inside the tests' own UTS namespace and hosts
// file; "metadata.test" stands for the GCP metadata host, and
// "metadata-two.test" for a host name with two addresses.
inline constexpr const char* kTestHostName = "metadata-test-host";
inline constexpr const char* kTestHostAddress = "127.0.0.42";
inline constexpr const char* kTestHostsFile =
    "127.0.0.1 localhost\n127.0.0.1 metadata.test\n127.0.0.42 metadata-test-host\n"
    "::1 metadata-two.test\n127.0.0.1 metadata-two.test\n";

// A test on the machine kTestHostName with the hosts file kTestHostsFile,
// inside the private network; failing outside it. `Base` is testing::Test or
// a testing::TestWithParam.
template <typename Base>
class OnTestHost : public Base {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::in_private_network()) {
      testsupport::isolate_host_identity(kTestHostName, kTestHostsFile);
    }
  }
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
};

// Bounds whose waits a loaded machine, slow to schedule the fake service,
// never runs out of: for every test whose service is not slow on purpose.
inline LookupBounds patient_bounds() {
  LookupBounds patient;
  patient.wait = std::chrono::seconds(10);
  patient.request = std::chrono::seconds(30);
  return patient;
}
inline LookupDeadline patient_deadline() { return LookupDeadline(patient_bounds()); }

// The lines of captured diagnostics text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace metering_heartbeat::instancemetadata::metadatatest
