// One metadata request: which failure kind each way of not answering is,
// what the request carries, and that no proxy is ever used.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "instancemetadata/instance_metadata_inspector.h"
#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/metadata_test_support.h"
#include "metadatahttp/host_resolution.h"
#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"

namespace metering_heartbeat::instancemetadata {
namespace {

using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using namespace metadatatest;

// A test starts from kAnswer and moves to another kind only when the matching exception is caught.
// Only kAnswer and kHttpErrorStatus come with a text to compare; the other two kinds say nothing
// about the message.
enum class Outcome { kAnswer, kHttpErrorStatus, kConnectionFailure, kOtherFailure };

// The cases fill the members by position, so their order here is part of every row. A non-empty
// url is requested exactly as written.
struct FetchCase {
  std::string name;
  FakeResponse response;
  std::string url = "";  // "{base}" stands for the fake server; empty: {base}/doc
  Outcome outcome = Outcome::kAnswer;
  // Stays empty for connection and other failures, because the test records no message for them.
  std::string answer_or_message = "";  // the text answer, or the HttpErrorStatus message
};

// Works on its own copy, so a row can take a stock response and alter a few of its fields inside
// one initializer expression.
FakeResponse with(FakeResponse response, auto change) {
  change(response);
  return response;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. Rows with their own url do not touch the fake server. An error status decides the
// outcome even when its body is incomplete, while a 200 with an incomplete body is an
// OtherFailure.
const FetchCase kCases[] = {
    {"NoContentWithoutBodyIsEmptyText",
     with(FakeResponse::status(204, "No Content"), [](auto& r) { r.send_content_length = false; }),
     "", Outcome::kAnswer, ""},
    {"AnyTwoHundredIsAnswer", FakeResponse::status(299, "Odd", "x"), "", Outcome::kAnswer, "x"},
    {"ErrorStatusWithBodyCutShort",
     with(FakeResponse::status(500, "Internal Server Error"),
          [](auto& r) {
            // The automatic length is turned off so that the false one below is the only
            // Content-Length sent: 100 bytes are promised and none of them follows.
            r.send_content_length = false;
            r.headers = {{"Content-Length", "100"}};
          }),
     "", Outcome::kHttpErrorStatus, "500 Internal Server Error"},
    {"InterimAnswerAloneIsNoAnswer", FakeResponse::status(199, "Early"), "",
     Outcome::kOtherFailure},
    {"NotModifiedIsError", FakeResponse::status(304, "Not Modified"), "", Outcome::kHttpErrorStatus,
     "304 Not Modified"},
    {"ConnectionRefused", FakeResponse{}, "http://127.0.0.1:1/doc", Outcome::kConnectionFailure},
    {"NetworkUnreachable", FakeResponse{}, "http://192.0.2.1/doc", Outcome::kConnectionFailure},
    {"HostNameUnknown", FakeResponse{}, "http://metadata.invalid/doc", Outcome::kConnectionFailure},
    {"NotHttp", FakeResponse{}, "https://127.0.0.1/doc", Outcome::kConnectionFailure},
    {"SilentPastTimeout",
     with(FakeResponse::ok("x"), [](auto& r) { r.delay = std::chrono::milliseconds(400); }), "",
     Outcome::kOtherFailure},
    {"BodyCutShort",
     with(FakeResponse::ok("abc"),
          [](auto& r) {
            // Ten bytes are promised and only the three of "abc" arrive, so the success status
            // alone must not make this an answer.
            r.send_content_length = false;
            r.headers = {{"Content-Length", "10"}};
          }),
     "", Outcome::kOtherFailure},
    {"ClosedWithoutAnswer",
     with(FakeResponse{}, [](auto& r) { r.ending = FakeResponse::Ending::kCloseWithoutAnswer; }),
     "", Outcome::kOtherFailure},
    {"NotHttpAtAll", with(FakeResponse{}, [](auto& r) { r.status_line = "SSH-2.0-x"; }), "",
     Outcome::kOtherFailure},
    {"CodeWithoutReason", FakeResponse::raw_bytes("HTTP/1.1 503\r\n\r\n"), "",
     Outcome::kHttpErrorStatus, "503 "},
    {"Ipv6Literal", FakeResponse::ok("v6"), "http://[::1]:1/doc", Outcome::kConnectionFailure},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FetchCase& fetch_case, std::ostream* out) { *out << fetch_case.name; }

// The TEST_F tests below share this fixture with the parameterized one. They have no parameter, so
// they must not call GetParam().
class FetchTest : public OnTestHost<testing::TestWithParam<FetchCase>> {};

// Makes a single request per case and sorts the result by what is thrown. An exception of a type
// not caught here escapes and fails the test. For the bare "HTTP/1.1 503" line the expected pair
// is kHttpErrorStatus and "503 ", with the space that would precede a reason.
TEST_P(FetchTest, AnswerOrFailureKind) {
  const FetchCase& fetch_case = GetParam();
  FakeHttpServer server;
  server.on_get("/doc", {fetch_case.response});
  std::string url = fetch_case.url.empty() ? server.base_url() + "/doc" : fetch_case.url;
  Outcome outcome = Outcome::kAnswer;
  std::string answer_or_message;
  try {
    // A case with a delay needs the default deadline, since its 400 ms must be too long; the
    // others get the patient one.
    std::optional<JsonValue> answer = InstanceMetadataInspector::_attempt_lookup_provider(
        url, {}, fetch_case.response.delay.count() > 0 ? LookupDeadline() : patient_deadline());
    // An empty body has to yield a present, empty text. A missing answer or a value that is not
    // text ends the test here, before the dereference below.
    ASSERT_TRUE(answer && answer->as_text());
    answer_or_message = *answer->as_text();
  } catch (const HttpErrorStatus& status) {
    outcome = Outcome::kHttpErrorStatus;
    answer_or_message = status.what();
  } catch (const ConnectionFailure&) {
    outcome = Outcome::kConnectionFailure;
  } catch (const OtherFailure&) {
    // As with a connection failure, answer_or_message stays empty, which the comparison below
    // expects.
    outcome = Outcome::kOtherFailure;
  }
  EXPECT_EQ(outcome, fetch_case.outcome);
  EXPECT_EQ(answer_or_message, fetch_case.answer_or_message);
}

INSTANTIATE_TEST_SUITE_P(Answers, FetchTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

// Metadata must come from the machine's own service: a proxy named in the
// environment would see (and could forge) the identity and session tokens.
TEST_F(FetchTest, ProxyInEnvironmentIsIgnored) {
  // Both servers serve the same path with different bodies, so the text of the answer tells which
  // of them was asked.
  FakeHttpServer service;
  FakeHttpServer proxy;
  service.on_get("/doc", {FakeResponse::ok("direct")});
  proxy.on_get("/doc", {FakeResponse::ok("proxied")});
  std::string proxy_url = proxy.base_url();
  // Both spellings are set, as HTTP clients differ in which one they read. The no_proxy variables
  // are then removed: an entry covering loopback would bypass the proxy by itself, and the test
  // would pass without showing anything.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  auto answer = InstanceMetadataInspector::_attempt_lookup_provider(
      service.base_url() + "/doc", {{"Metadata", "true"}}, patient_deadline());

  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->as_text(), "direct");
  // Checked apart from the text, which would still be "direct" if a request first went to the
  // proxy and was then repeated directly.
  EXPECT_TRUE(proxy.requests().empty());
  // Guards the index on the next line, and shows that one lookup call makes just one request.
  ASSERT_EQ(service.requests().size(), 1u);
  const testsupport::RecordedRequest request = service.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/doc");
  EXPECT_EQ(request.header("Metadata"), "true");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(service.port()));
  // No compressed answers, and no connection kept open after the answer.
  EXPECT_FALSE(request.has_header("Accept-Encoding"));
  EXPECT_EQ(request.header("Connection"), "close");
}

// An IPv6 literal in brackets reaches the service, and the Host header keeps the brackets.
TEST_F(FetchTest, Ipv6LiteralUrl) {
  // Listens on the IPv6 loopback address only, so the answer cannot have come over IPv4.
  FakeHttpServer server("::1");
  server.on_get("/doc", {FakeResponse::ok("v6")});

  auto answer = InstanceMetadataInspector::_attempt_lookup_provider(server.base_url() + "/doc", {},
                                                                    patient_deadline());

  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->as_text(), "v6");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "[::1]:" + std::to_string(server.port()));
}

// A name with several addresses: when the first refuses the connection, the
// next one is asked, within the same request.
TEST_F(FetchTest, EveryAddressOfANameIsTried) {
  // The name has to resolve to exactly two addresses on the test host. The server is bound to the
  // second one alone, so the same port on the first has no listener from this test.
  std::vector<std::string> addresses =
      metering_heartbeat::metadatahttp::HostResolution::resolve_within("metadata-two.test",
                                                                       std::chrono::seconds(1));
  ASSERT_EQ(addresses.size(), 2u);
  FakeHttpServer server(addresses[1]);
  std::string url = "http://metadata-two.test:" + std::to_string(server.port()) + "/doc";
  server.on_get("/doc", {FakeResponse::ok("second")});

  auto answer = InstanceMetadataInspector::_attempt_lookup_provider(url, {}, patient_deadline());

  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->as_text(), "second");
}

// The GCP host is reached by name: the request names it in its Host header.
TEST_F(FetchTest, HostNameResolvedAndSent) {
  FakeHttpServer server;
  server.on_get("/computeMetadata/v1/instance/id", {FakeResponse::ok("17")});
  std::string url =
      "http://metadata.test:" + std::to_string(server.port()) + "/computeMetadata/v1/instance/id";

  auto answer = InstanceMetadataInspector::_attempt_lookup_provider(url, {}, patient_deadline());

  ASSERT_TRUE(answer);
  // The output has no quotes, so the body 17 was read as a JSON number; a JSON string would be
  // printed with them.
  EXPECT_EQ(to_compact_json(*answer), "17");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "metadata.test:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace metering_heartbeat::instancemetadata
