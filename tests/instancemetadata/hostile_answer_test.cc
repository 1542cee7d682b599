// Answers that would crash the program, fill its memory or hold its start-up:
// each is cut off at its bound, and the lookup reports it and goes on to the
// next provider as it does for any answer that cannot be read. A session token
// answer beyond its bound gets no token, and the 401 stands.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "instancemetadata/instance_metadata_inspector.h"
#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/metadata_test_support.h"
#include "support/captured_diagnostics.h"
#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"

namespace metering_heartbeat::instancemetadata {
namespace {

using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using namespace metadatatest;

const std::string kAzureBody =
    R"({"compute":{"vmId":"vm-17","vmSize":"Standard_D2s_v3"},)"
    R"("network":{"interface":[{"ipv4":{"ipAddress":[{"privateIpAddress":"10.1.0.4"}]}}]}})";
const InstanceMetadata kAzureRecord{"vm-17", "Standard_D2s_v3", "10.1.0.4"};
const std::string kEc2Body =
    R"({"instanceId":"i-0abc","instanceType":"m5.large","privateIp":"10.0.0.5"})";

constexpr size_t kMiB = 1024 * 1024;
const std::string kOkHead = "HTTP/1.1 200 OK\r\n";
const std::string kChunkedHead = kOkHead + "Transfer-Encoding: chunked\r\n\r\n";

constexpr std::chrono::milliseconds kMinute = std::chrono::minutes(1);

struct HostileCase {
  std::string name;
  FakeResponse document;                   // the EC2 document's answer
  std::optional<FakeResponse> token = {};  // the answer to the token request
  // The description after the ERROR line, "" when there is none; the EC2
  // document's URL goes before it.
  std::string failure = "";
  std::string error = "";  // the error that ends the lookup, "" when Azure answers
  // The bound of one request as a whole. Each wait gets a minute, and so
  // does a request in the cases about bounds of size or shape, so that a
  // server thread that a busy machine leaves waiting cannot make a time
  // bound fire first.
  std::chrono::milliseconds request_bound = kMinute;
};

FakeResponse with_headers(size_t count, size_t value_length) {
  FakeResponse response = FakeResponse::ok(kEc2Body);
  for (size_t index = 0; index < count; ++index) {
    response.headers.emplace_back("X-Filler-" + std::to_string(index),
                                  std::string(value_length, 'h'));
  }
  return response;
}

FakeResponse without_length(FakeResponse response) {
  response.send_content_length = false;
  return response;
}

FakeResponse dripping(FakeResponse response, int milliseconds) {
  response.drip = std::chrono::milliseconds(milliseconds);
  return response;
}

const std::string kHeadBound = "the status line and headers exceed 64 KiB";
const std::string kBodyBound = "the body exceeds 1 MiB";
const std::string kLineBound = "a chunk line or the trailer exceeds 64 KiB";
const std::string kLengthLargerThanBody = kOkHead + "Content-Length: 1000\r\n\r\n" + kEc2Body;

const HostileCase kCases[] = {
    {"StatusLineOf100KB",
     FakeResponse::raw_bytes("HTTP/1.1 200 " + std::string(100 * 1000, 'r') + "\r\n\r\n"),
     {},
     kHeadBound},
    {"HeadersOf1MB", with_headers(1000, 1000), {}, kHeadBound},
    {"EndlessHeaders",
     FakeResponse::raw_bytes(kOkHead, "X-Filler: " + std::string(50, 'h') + "\r\n"),
     {},
     kHeadBound},
    {"EndlessInterimAnswers",
     FakeResponse::raw_bytes("", "HTTP/1.1 100 Continue\r\n\r\n"),
     {},
     "more than 8 interim (1xx) answers before the final one"},
    {"EndlessChunks",
     FakeResponse::raw_bytes(kChunkedHead, "400\r\n" + std::string(0x400, 'c') + "\r\n"),
     {},
     kBodyBound},
    {"EndlessChunkLine", FakeResponse::raw_bytes(kChunkedHead + "1;x=", "e"), {}, kLineBound},
    {"EndlessTrailer",
     FakeResponse::raw_bytes(kChunkedHead + "2\r\n{}\r\n0\r\n", "X-Trailer: t\r\n"),
     {},
     kLineBound},
    {"BodyOf2MiBWithLength", FakeResponse::ok(std::string(2 * kMiB, ' ')), {}, kBodyBound},
    {"BodyOf2MiBUntilClose",
     without_length(FakeResponse::ok(std::string(2 * kMiB, ' '))),
     {},
     kBodyBound},
    {"EndlessBodyUntilClose",
     FakeResponse::raw_bytes(kOkHead + "\r\n", std::string(100, ' ')),
     {},
     kBodyBound},
    {"LengthOf1TiBClaimed",
     FakeResponse::raw_bytes(kOkHead + "Content-Length: 1099511627776\r\n\r\n" + kEc2Body),
     {},
     kBodyBound},
    {"LengthLargerThanBody",
     FakeResponse::raw_bytes(kLengthLargerThanBody),
     {},
     "no complete answer: the connection was closed after " +
         std::to_string(kLengthLargerThanBody.size()) + " bytes"},
    // Each byte comes 25 ms after the last, well within each wait: the
    // document takes over 2 s, twice the bound of the request.
    {"BodyDrippingPastTheWholeRequestBound",
     dripping(FakeResponse::ok(kEc2Body), 25),
     {},
     "no complete answer within 1 s",
     "",
     std::chrono::seconds(1)},
    {"ErrorStatusWithEndlessBody",
     FakeResponse::raw_bytes("HTTP/1.1 503 Service Unavailable\r\n\r\n", std::string(100, 'b')),
     {},
     "",
     "503 Service Unavailable"},
    {"TokenAnswerOf10MB", FakeResponse::status(401, "Unauthorized"),
     FakeResponse::ok(std::string(10 * 1000 * 1000, 't')), "", "401 Unauthorized"},
    {"EndlessTokenAnswer", FakeResponse::status(401, "Unauthorized"),
     FakeResponse::raw_bytes(kOkHead + "\r\n", "token"), "", "401 Unauthorized"},
};

void PrintTo(const HostileCase& hostile_case, std::ostream* out) { *out << hostile_case.name; }

class HostileAnswerTest : public OnTestHost<testing::TestWithParam<HostileCase>> {};

TEST_P(HostileAnswerTest, CutOffAtItsBound) {
  const HostileCase& hostile_case = GetParam();
  FakeHttpServer server;
  server.on_get(kEc2Document, {hostile_case.document, FakeResponse::ok(kEc2Body)});
  if (hostile_case.token) server.on("PUT", kEc2Token, {*hostile_case.token});
  server.on_get(kAzureDocument, {FakeResponse::ok(kAzureBody)});
  auto table = InstanceMetadataInspector::provider_table(server.base_url());
  std::optional<FoundIdentity> found;
  std::string error;
  testsupport::CapturedDiagnostics diagnostics;
  LookupBounds bounds;
  bounds.wait = kMinute;
  bounds.request = hostile_case.request_bound;
  bounds.lookup = 10 * kMinute;
  try {
    found = InstanceMetadataInspector().lookup_metadata(
        table, [](std::chrono::microseconds) {}, bounds);
  } catch (const HttpErrorStatus& failure) {
    error = failure.what();
  }

  std::vector<std::string> lines{"Retrieving EC2 metadata (attempt 1)..."};
  if (!hostile_case.failure.empty()) {
    lines.push_back("Unexpected error happened when looking up instance metadata from EC2");
    lines.push_back("GET " + server.base_url() + kEc2Document + ": " + hostile_case.failure);
  }
  if (hostile_case.error.empty()) lines.push_back("Retrieving Azure VM metadata (attempt 1)...");
  EXPECT_EQ(lines_of(diagnostics.text()), lines);
  EXPECT_EQ(error, hostile_case.error);
  EXPECT_EQ(found ? std::optional(found->metadata) : std::nullopt,
            hostile_case.error.empty() ? std::optional(kAzureRecord) : std::nullopt);
  std::vector<std::string> requests;
  for (const auto& request : server.requests()) requests.push_back(request.method);
  if (hostile_case.token) {
    EXPECT_EQ(requests, (std::vector<std::string>{"GET", "PUT"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileAnswerTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace metering_heartbeat::instancemetadata
