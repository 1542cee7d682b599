// The lookup with its production provider table, against fake services on
// the real metadata address and host name inside a sandbox of the test's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "instancemetadata/instance_metadata_inspector.h"
#include "instancemetadata/metadata_test_support.h"
#include "support/captured_diagnostics.h"
#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"

namespace metering_heartbeat::instancemetadata {
namespace {

using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::MetadataSandbox;
using namespace metadatatest;

// One method and path of the fake service with its answers in order: the EC2 document gives 401
// first and the record on the second request. The path has no query, so kAzureDocument also serves
// the request with ?api-version=2019-06-04.
struct Route {
  std::string method;
  std::string path;
  std::vector<FakeResponse> answers;
};

struct HostCase {
  std::string name;
  std::vector<Route> routes;
  // "METHOD target @Host [metadata headers]" of every request, in order.
  std::vector<std::string> requests;
  InstanceMetadata record;
};

// Each case has routes for one provider, so the requests also show the order of trial: EC2, Azure,
// then GCP by host name. The 401 makes the lookup fetch a token with PUT and repeat the GET with
// it. The GCP id has 25 digits, more than a 64-bit integer holds, so it must stay text; the
// machine type is cut down to e2-medium; an empty address answer leaves the machine's own address
// in the record.
const HostCase kCases[] = {
    {"Ec2WithSessionToken",
     {{"GET",
       kEc2Document,
       {FakeResponse::status(401, "Unauthorized"),
        FakeResponse::ok(
            R"({"instanceId":"i-9","instanceType":"c6g.large","privateIp":"172.31.0.9"})")}},
      {"PUT", kEc2Token, {FakeResponse::ok("AQAEAtoken==")}}},
     {"GET /latest/dynamic/instance-identity/document @169.254.169.254 []",
      "PUT /latest/api/token @169.254.169.254 [X-aws-ec2-metadata-token-ttl-seconds: 21600]",
      "GET /latest/dynamic/instance-identity/document @169.254.169.254 "
      "[X-aws-ec2-metadata-token: AQAEAtoken==]"},
     {"i-9", "c6g.large", "172.31.0.9"}},
    {"Azure",
     {{"GET",
       kAzureDocument,
       {FakeResponse::ok(
           R"({"compute":{"vmId":"v-2","vmSize":"Standard_B1s"},"network":)"
           R"({"interface":[{"ipv4":{"ipAddress":[{"privateIpAddress":"10.0.0.4"}]}}]}})")}}},
     {"GET /latest/dynamic/instance-identity/document @169.254.169.254 []",
      "GET /metadata/instance?api-version=2019-06-04 @169.254.169.254 [Metadata: true]"},
     {"v-2", "Standard_B1s", "10.0.0.4"}},
    {"GcpByNameWithOwnAddress",
     {{"GET", kGcpId, {FakeResponse::ok("8811223344556677889900112")}},
      {"GET", kGcpMachineType, {FakeResponse::ok("projects/5/machineTypes/e2-medium")}},
      {"GET", kGcpIp, {FakeResponse::ok("")}}},
     {"GET /latest/dynamic/instance-identity/document @169.254.169.254 []",
      "GET /metadata/instance?api-version=2019-06-04 @169.254.169.254 [Metadata: true]",
      "GET /computeMetadata/v1/instance/id @metadata.google.internal [Metadata-Flavor: Google]",
      "GET /computeMetadata/v1/instance/machine-type @metadata.google.internal "
      "[Metadata-Flavor: Google]",
      "GET /computeMetadata/v1/instance/network-interfaces/0/forwarded-ips/ "
      "@metadata.google.internal [Metadata-Flavor: Google]"},
     {"8811223344556677889900112", "e2-medium", MetadataSandbox::kHostAddress}},
};

void PrintTo(const HostCase& host_case, std::ostream* out) { *out << host_case.name; }

// Renders a request in the form of HostCase::requests. The host is included, so the right path
// asked of the wrong host is a mismatch.
std::string summary(const testsupport::RecordedRequest& request) {
  std::string text = request.method + " " + request.path +
                     (request.query.empty() ? "" : "?" + request.query) + " @" +
                     request.header("Host") + " [";
  std::string separator;
  // The fixed order of names makes the text independent of the order in which the headers arrived;
  // other headers do not take part in the comparison.
  for (const char* name : {"Metadata", "Metadata-Flavor", "X-aws-ec2-metadata-token-ttl-seconds",
                           "X-aws-ec2-metadata-token"}) {
    if (!request.has_header(name)) continue;
    text += separator + name + ": " + request.header(name);
    separator = ", ";
  }
  return text + "]";
}

class ProductionHostsTest : public testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
};

TEST_P(ProductionHostsTest, LooksUpThroughTheRealAddresses) {
  const HostCase& host_case = GetParam();
  // The sandbox comes before the server, which listens on the metadata address inside it, and is
  // destroyed after it.
  MetadataSandbox sandbox;
  FakeHttpServer server(MetadataSandbox::kMetadataAddress, 80);
  for (const Route& route : host_case.routes) server.on(route.method, route.path, route.answers);
  testsupport::CapturedDiagnostics diagnostics;

  // The provider table and the sleep function are the production ones; just the bounds are
  // widened, so that a loaded machine does not turn a slow answer into a timeout.
  auto found = InstanceMetadataInspector().lookup_metadata(
      InstanceMetadataInspector::provider_table(), InstanceMetadataInspector::sleep_for,
      patient_bounds());

  // A lookup that finds nothing becomes nullopt, which fails the comparison without dereferencing
  // found.
  EXPECT_EQ(found ? std::optional(found->metadata) : std::nullopt, host_case.record);
  std::vector<std::string> requests;
  for (const auto& request : server.requests()) requests.push_back(summary(request));
  EXPECT_EQ(requests, host_case.requests);
  // The token of the EC2 case ends in "token==", so this keeps it out of the diagnostics.
  for (const std::string& line : lines_of(diagnostics.text())) {
    EXPECT_EQ(line.find("token=="), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Providers, ProductionHostsTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace metering_heartbeat::instancemetadata
