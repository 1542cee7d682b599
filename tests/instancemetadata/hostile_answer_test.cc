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
#include "instancemetadata/request_deadline.h"
#include "support/captured_diagnostics.h"
#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"

namespace {

using instancemetadata::InstanceMetadata;
using instancemetadata::InstanceMetadataInspector;
using instancemetadata::RequestDeadline;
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

struct HostileCase {
  std::string name;
  FakeResponse document;                   // the EC2 document's answer
  std::optional<FakeResponse> token = {};  // the answer to the token request
  // The description after the ERROR line, "" when there is none; the EC2
  // document's URL goes before it.
  std::string failure = "";
  std::string error = "";  // the error that ends the lookup, "" when Azure answers
  // How much faster than real time the requests' clock runs. The cases at
  // real speed check bounds of size or shape, not of time (see
  // BoundsOfTimeOutOfTheRace).
  int clock_speed = 1;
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
const std::string kNoCompleteAnswer =
    "no complete answer: the connection was closed or reset, stayed silent past the time-out, or "
    "the answer was not well-formed HTTP";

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
     kHeadBound},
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
     FakeResponse::raw_bytes(kOkHead + "Content-Length: 1000\r\n\r\n" + kEc2Body),
     {},
     kNoCompleteAnswer},
    // Each byte comes 4 ms after the last, well within the 0.1 s of each
    // wait; on a clock ten times as fast, the request passes its 2 s after
    // 0.2 s of real time.
    {"BodyDrippingPastTheWholeRequestBound",
     dripping(FakeResponse::ok(kEc2Body), 4),
     {},
     "no complete answer within 2 s",
     "",
     10},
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

// Runs the requests' clock `speed` times as fast as the steady clock while it lives.
class FastRequestClock {
 public:
  explicit FastRequestClock(int speed) {
    if (speed == 1) return;
    auto start = std::chrono::steady_clock::now();
    RequestDeadline::use_clock_for_testing(
        [start, speed] { return start + (std::chrono::steady_clock::now() - start) * speed; });
  }
  FastRequestClock(const FastRequestClock&) = delete;
  FastRequestClock& operator=(const FastRequestClock&) = delete;
  ~FastRequestClock() { RequestDeadline::use_clock_for_testing({}); }
};

// Gives the requests made while it lives a minute for each wait and for the
// whole, so that a server thread that a busy machine leaves waiting cannot
// make a time bound fire before the bound of size the case is about.
class BoundsOfTimeOutOfTheRace {
 public:
  explicit BoundsOfTimeOutOfTheRace(bool active) : active_(active) {
    if (active_) RequestDeadline::use_limits_for_testing(kMinute, kMinute);
  }
  BoundsOfTimeOutOfTheRace(const BoundsOfTimeOutOfTheRace&) = delete;
  BoundsOfTimeOutOfTheRace& operator=(const BoundsOfTimeOutOfTheRace&) = delete;
  ~BoundsOfTimeOutOfTheRace() {
    if (active_) RequestDeadline::use_limits_for_testing({}, {});
  }

 private:
  static constexpr std::chrono::microseconds kMinute{60 * 1000 * 1000};
  bool active_;
};

class HostileAnswerTest : public testing::TestWithParam<HostileCase> {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::in_private_network()) {
      testsupport::isolate_host_identity(kTestHostName, kTestHostsFile);
    }
  }
  void SetUp() override { SKIP_UNLESS_PRIVATE_NETWORK(); }
};

TEST_P(HostileAnswerTest, CutOffAtItsBound) {
  const HostileCase& hostile_case = GetParam();
  FakeHttpServer server;
  server.on_get(kEc2Document, {hostile_case.document, FakeResponse::ok(kEc2Body)});
  if (hostile_case.token) server.on("PUT", kEc2Token, {*hostile_case.token});
  server.on_get(kAzureDocument, {FakeResponse::ok(kAzureBody)});
  auto table = rebased_provider_table(server.base_url(), "http://metadata.invalid");
  std::optional<InstanceMetadata> record;
  std::string error;
  testsupport::CapturedDiagnostics diagnostics;
  {
    FastRequestClock clock(hostile_case.clock_speed);
    BoundsOfTimeOutOfTheRace limits(hostile_case.clock_speed == 1);
    try {
      record = InstanceMetadataInspector().lookup_metadata(table, [](int) {});
    } catch (const instancemetadata::HttpErrorStatus& failure) {
      error = failure.what();
    }
  }

  std::vector<std::string> lines{"Retrieving EC2 metadata (attempt 1)..."};
  if (!hostile_case.failure.empty()) {
    lines.push_back("Unexpected error happened when looking up instance metadata from EC2");
    lines.push_back("GET " + server.base_url() + kEc2Document + ": " + hostile_case.failure);
  }
  if (hostile_case.error.empty()) lines.push_back("Retrieving Azure VM metadata (attempt 1)...");
  EXPECT_EQ(lines_of(diagnostics.text()), lines);
  EXPECT_EQ(error, hostile_case.error);
  EXPECT_EQ(record, hostile_case.error.empty() ? std::optional(kAzureRecord) : std::nullopt);
  std::vector<std::string> requests;
  for (const auto& request : server.requests()) requests.push_back(request.method);
  if (hostile_case.token) {
    EXPECT_EQ(requests, (std::vector<std::string>{"GET", "PUT"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileAnswerTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
