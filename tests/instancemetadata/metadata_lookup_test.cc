// The lookup against a fake metadata service on loopback: which requests go
// out, which diagnostic lines come out, which pauses are taken and what the
// lookup yields, for each way a service can answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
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

// The answers are used up in order and the last one repeats: the scenario with ten retryable
// failures lists a single 500 for EC2 and still expects ten requests to receive it.
struct Route {
  std::string method;
  std::string path;
  std::vector<FakeResponse> answers;
};

// Chooses the address the provider table is built from: the fake server's, or one where no service
// can be reached.
enum class Reach { kServed, kNothingReachable };

// Rows are filled by position and leave off trailing members that keep their defaults. To set
// pauses, a row must therefore also spell out record and error, as in `kEc2Record, "", 9`.
struct Scenario {
  std::string name;
  std::vector<Route> routes;  // a request without a route is answered 404
  // Exact diagnostic lines; "{base}" stands for the fake server's base URL.
  std::vector<std::string> lines;
  // "METHOD path?query" of every request, in order.
  std::vector<std::string> requests;
  // Empty both when no provider identifies the machine and when an HTTP status ends the lookup;
  // error tells these two apart.
  std::optional<InstanceMetadata> record = std::nullopt;
  std::string error = "";  // the message of the error that ends the lookup, "" when none
  // The test expects each of these pauses to be exactly two seconds long. A pause also follows the
  // tenth failed attempt, before the next provider: ten failures of EC2 and one of Azure VM make
  // 11.
  int pauses = 0;          // pauses of RETRY_INTERVAL_SEC taken
  Reach reach = Reach::kServed;
};

// Holds one field more than the record needs, accountId, which must not disturb the extraction.
const std::string kEc2Body =
    R"({"accountId":"1","instanceId":"i-0abc","instanceType":"m5.large","privateIp":"10.0.0.5"})";
const InstanceMetadata kEc2Record{"i-0abc", "m5.large", "10.0.0.5"};
const std::string kAzureBody =
    R"({"compute":{"vmId":"vm-17","vmSize":"Standard_D2s_v3"},)"
    R"("network":{"interface":[{"ipv4":{"ipAddress":[{"privateIpAddress":"10.1.0.4"}]}}]}})";
const InstanceMetadata kAzureRecord{"vm-17", "Standard_D2s_v3", "10.1.0.4"};

// Follows the request and its URL in the diagnostic for a timeout, a closed or reset connection,
// or malformed HTTP.
const std::string kNoCompleteAnswer = "no complete answer: ";

// These strings must match what the test builds from a recorded request: method, space, path, and
// "?" with the query if there is one. Routes are registered by path alone, so only the expected
// Azure request names its query.
const std::string kGetEc2 = std::string("GET ") + kEc2Document;
// The token request follows a 401 for the document. With a usable token the document is asked for
// again, and a second 401 ends the lookup with its own reason, "401 Token Expired". When no usable
// token comes back (403, 404, 405, timeout, empty, or a line break in it), the first "401
// Unauthorized" is the error and no further request is made.
const std::string kPutToken = std::string("PUT ") + kEc2Token;
const std::string kGetAzure = std::string("GET ") + kAzureDocument + "?api-version=2019-06-04";
// One GCP attempt asks for id, machine type and IP in this order and stops at the first failure. A
// retry starts again from the id, so a 500 for the IP leads to six GCP requests in all.
const std::string kGetGcpId = std::string("GET ") + kGcpId;
const std::string kGetGcpType = std::string("GET ") + kGcpMachineType;
const std::string kGetGcpIp = std::string("GET ") + kGcpIp;

// Attempts count from 1 and start again at 1 for each provider.
std::string retrieving(const std::string& label, int attempt) {
  return "Retrieving " + label + " metadata (attempt " + std::to_string(attempt) + ")...";
}
// The label of the last "Retrieving" line.
std::string retrieving_label(const std::vector<std::string>& lines) {
  // Searches from the end, as lines about errors may follow the last "Retrieving" line.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->starts_with("Retrieving ")) {
      // 11 is the length of "Retrieving ". In "Retrieving GCP VM metadata (attempt 2)..." the text
      // " metadata (" starts at 17, so 17 - 11 = 6 characters are taken: "GCP VM".
      return line->substr(11, line->find(" metadata (") - 11);
    }
  }
  return "";
}
// Only the first of two lines: scenarios list the cause as a separate line right after it. A
// provider that cannot be connected to, or answers 404 or 400, is abandoned without either line.
std::string error_line(const std::string& label) {
  return "Unexpected error happened when looking up instance metadata from " + label;
}

// INFO and WARNING lines of `attempts` attempts that each end with `status`.
std::vector<std::string> retried(const std::string& label, int attempts,
                                 const std::string& status) {
  // Two lines per attempt, so nine attempts give 18. The successful attempt that may follow is not
  // included; a scenario adds its single "Retrieving" line itself.
  std::vector<std::string> lines;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    lines.push_back(retrieving(label, attempt));
    lines.push_back("Retryable error: " + status);
  }
  return lines;
}

// Lets the scenarios join expected lists with +. The operands are standard library types, so
// argument-dependent lookup would not find this operator; it is visible only to code in this
// namespace. The left operand is taken by value and serves as the result.
std::vector<std::string> operator+(std::vector<std::string> first,
                                   const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Used for expected requests, where each retry of a provider sends the same line again.
std::vector<std::string> repeated(const std::string& line, int times) {
  return std::vector<std::string>(static_cast<size_t>(times), line);
}

FakeResponse status(int code, const std::string& reason) {
  return FakeResponse::status(code, reason);
}
FakeResponse ok(const std::string& body) { return FakeResponse::ok(body); }
// Switches off the Metadata-Flavor field that the fake server otherwise adds. A GCP answer without
// it is refused whatever its status; a 500 is then not even retried.
FakeResponse without_flavor(FakeResponse response) {
  response.google_flavor = false;
  return response;
}
// The delay has a second effect: bounds_for() looks for it and then runs the whole scenario with
// the default bounds.
FakeResponse delayed(FakeResponse response, int milliseconds) {
  response.delay = std::chrono::milliseconds(milliseconds);
  return response;
}
// For connections that end without a complete answer, by being closed or reset; the other fields
// keep their defaults.
FakeResponse ending(FakeResponse::Ending how) {
  FakeResponse response;
  response.ending = how;
  return response;
}
// Sends a status line that status() does not produce, such as "HTTP/1.1 OK" without a code or
// "HTTP/1.1 504 " with an empty reason.
FakeResponse raw_status_line(const std::string& line) {
  FakeResponse response;
  response.status_line = line;
  return response;
}
// Returns count + 1 answers: with a count of 9 the tenth request is the first to get `then`, which
// later requests would get too.
std::vector<FakeResponse> times(const FakeResponse& response, int count, const FakeResponse& then) {
  std::vector<FakeResponse> answers(static_cast<size_t>(count), response);
  answers.push_back(then);
  return answers;
}

// The service answers with a resource path, while the expected record holds only its last segment,
// n1-standard-4.
const std::string kGcpTypeText = "projects/1234/machineTypes/n1-standard-4";

// The rows fix how each kind of failure is treated. 404, 400 and a failed connection move on to
// the next provider silently. 500 and 429 are retried, up to ten attempts per provider. The other
// statuses here, such as 301, 403, 502 and 503, end the whole lookup with an error, without asking
// later providers; a 401 does so once the token exchange has not helped. An incomplete, malformed
// or unusable answer writes two lines and moves on.
const Scenario kScenarios[] = {
    {"Ec2DocumentAtOnce",
     {{"GET", kEc2Document, {ok(kEc2Body)}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     kEc2Record},
    {"Ec2NotFoundThenAzure",
     {{"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2BadRequestThenAzure",
     {{"GET", kEc2Document, {status(400, "Bad Request")}},
      {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2ForbiddenEndsLookup",
     {{"GET", kEc2Document, {status(403, "Forbidden")}}, {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     std::nullopt,
     "403 Forbidden"},
    {"ServiceUnavailableEndsLookup",
     {{"GET", kEc2Document, {status(503, "Service Unavailable")}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     std::nullopt,
     "503 Service Unavailable"},
    {"ReasonPhraseKeptAsSent",
     {{"GET", kEc2Document, {status(502, "Bad  gateway, really")}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     std::nullopt,
     "502 Bad  gateway, really"},
    {"EmptyReasonPhraseLeavesTrailingSpace",
     {{"GET", kEc2Document, {raw_status_line("HTTP/1.1 504 ")}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     std::nullopt,
     "504 "},
    {"RedirectIsNotFollowed",
     {{"GET", kEc2Document, {[] {
         // A lambda called on the spot adds the header, which status() has no argument for.
         // Following the redirect would show up as a second request, and the scenario expects only
         // one.
         FakeResponse moved = status(301, "Moved Permanently");
         moved.headers = {{"Location", kAzureDocument}};
         return moved;
       }()}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     std::nullopt,
     "301 Moved Permanently"},
    {"ServerErrorRetriedUntilTenthAttemptAnswers",
     {{"GET", kEc2Document, times(status(500, "Internal Server Error"), 9, ok(kEc2Body))}},
     retried("EC2", 9, "500 Internal Server Error") +
         std::vector<std::string>{retrieving("EC2", 10)},
     repeated(kGetEc2, 10),
     kEc2Record,
     "",
     9},
    {"ControlsOfAReasonPhraseShownEscaped",
     {{"GET", kEc2Document,
       times(status(500,
                    "Busy \xc2\x9b"
                    "31m now"),
             1, ok(kEc2Body))}},
     retried("EC2", 1, "500 Busy \\x9b31m now") + std::vector<std::string>{retrieving("EC2", 2)},
     repeated(kGetEc2, 2),
     kEc2Record,
     "",
     1},
    {"TenRetryableFailuresThenNextProvider",
     {{"GET", kEc2Document, {status(500, "Internal Server Error")}},
      {"GET", kAzureDocument, times(status(429, "Too Many Requests"), 1, ok(kAzureBody))}},
     retried("EC2", 10, "500 Internal Server Error") +
         retried("Azure VM", 1, "429 Too Many Requests") +
         std::vector<std::string>{retrieving("Azure VM", 2)},
     repeated(kGetEc2, 10) + repeated(kGetAzure, 2),
     kAzureRecord,
     "",
     11},
    {"GcpAttemptRefetchesEveryUrlAfterRetryableIp",
     {{"GET", kGcpId, {ok("4520019")}},
      {"GET", kGcpMachineType, {ok(kGcpTypeText)}},
      {"GET", kGcpIp, times(status(500, "Internal Server Error"), 1, ok("10.2.0.7"))}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1),
      "Retryable error: 500 Internal Server Error", retrieving("GCP VM", 2)},
     {kGetEc2, kGetAzure, kGetGcpId, kGetGcpType, kGetGcpIp, kGetGcpId, kGetGcpType, kGetGcpIp},
     InstanceMetadata{"4520019", "n1-standard-4", "10.2.0.7"},
     "",
     1},
    {"FailureEndsAttemptBeforeRemainingGcpUrls",
     {{"GET", kGcpId, {ending(FakeResponse::Ending::kCloseWithoutAnswer)}},
      {"GET", kGcpMachineType, {ok(kGcpTypeText)}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1),
      error_line("GCP VM"),
      "GET {base}/computeMetadata/v1/instance/id: " + kNoCompleteAnswer +
          "the connection was closed before its first byte"},
     {kGetEc2, kGetAzure, kGetGcpId}},
    // A proxy's or a captive portal's page, whatever its status, is no
    // answer of the service: the provider is abandoned.
    {"GcpPageWithoutTheFlavorIsRefused",
     {{"GET", kGcpId, {without_flavor(ok("<html><h1>502 Bad Gateway</h1></html>"))}},
      {"GET", kGcpMachineType, {ok(kGcpTypeText)}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1),
      error_line("GCP VM"),
      "GET {base}/computeMetadata/v1/instance/id: the answer (status 200) lacks the header field "
      "Metadata-Flavor: Google that the service sends with each answer"},
     {kGetEc2, kGetAzure, kGetGcpId}},
    {"GcpErrorPageWithoutTheFlavorIsRefused",
     {{"GET", kGcpId, {without_flavor(status(500, "Internal Server Error"))}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1),
      error_line("GCP VM"),
      "GET {base}/computeMetadata/v1/instance/id: the answer (status 500) lacks the header field "
      "Metadata-Flavor: Google that the service sends with each answer"},
     {kGetEc2, kGetAzure, kGetGcpId}},
    {"GcpAnswerWithAnotherFlavorIsRefused",
     {{"GET", kGcpId, {[] {
         // The normal field is removed first, so that the altered one is the only Metadata-Flavor
         // in the answer. Its value differs from the expected one just in case, so the comparison
         // has to be exact.
         FakeResponse other = without_flavor(ok("17"));
         other.headers.emplace_back("Metadata-Flavor", "google");
         return other;
       }()}},
      {"GET", kGcpMachineType, {ok(kGcpTypeText)}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1),
      error_line("GCP VM"),
      "GET {base}/computeMetadata/v1/instance/id: the answer (status 200) has the header field "
      "Metadata-Flavor: 'google' where the service sends Google"},
     {kGetEc2, kGetAzure, kGetGcpId}},
    {"GcpIpNotFoundAbandonsProvider",
     {{"GET", kGcpId, {ok("4520019")}}, {"GET", kGcpMachineType, {ok(kGcpTypeText)}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1)},
     {kGetEc2, kGetAzure, kGetGcpId, kGetGcpType, kGetGcpIp}},
    {"GcpForbiddenOnLastUrlEndsLookup",
     {{"GET", kGcpId, {ok("4520019")}},
      {"GET", kGcpMachineType, {ok(kGcpTypeText)}},
      {"GET", kGcpIp, {status(403, "Forbidden")}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1)},
     {kGetEc2, kGetAzure, kGetGcpId, kGetGcpType, kGetGcpIp},
     std::nullopt,
     "403 Forbidden"},
    {"GcpLongIdEmptyIpUsesHostName",
     {{"GET", kGcpId, {ok("1234567890123456789012345")}},
      {"GET", kGcpMachineType, {ok(kGcpTypeText)}},
      {"GET", kGcpIp, {ok("\r\n")}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1)},
     {kGetEc2, kGetAzure, kGetGcpId, kGetGcpType, kGetGcpIp},
     InstanceMetadata{"1234567890123456789012345", "n1-standard-4", kTestHostAddress}},
    {"Ec2NullAnswerIsMissing",
     {{"GET", kEc2Document, {ok(" null\n")}}, {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), error_line("EC2"), "no answer under \"all\"",
      retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2HtmlAnswerFailsExtraction",
     {{"GET", kEc2Document, {ok("<html><body>It works</body></html>")}},
      {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), error_line("EC2"),
      "all is not JSON: the answer is the text '<html><body>It works</body></html>'",
      retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2InvalidUtf8",
     {{"GET", kEc2Document, {ok("{\"instanceId\":\"i-\xff\"}")}},
      {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), error_line("EC2"),
      "the answer is not valid UTF-8: GET {base}" + std::string(kEc2Document),
      retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2TooDeeplyNested",
     {{"GET", kEc2Document, {ok(std::string(200, '[') + std::string(200, ']'))}}},
     {retrieving("EC2", 1), error_line("EC2"),
      "the answer is nested more than 128 levels deep: GET {base}" + std::string(kEc2Document),
      retrieving("Azure VM", 1), retrieving("GCP VM", 1)},
     {kGetEc2, kGetAzure, kGetGcpId}},
    {"Ec2AnswerDelayedPastTimeout",
     {{"GET", kEc2Document, {delayed(ok(kEc2Body), 400)}},
      {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), error_line("EC2"),
      "GET {base}" + std::string(kEc2Document) + ": " + kNoCompleteAnswer +
          "nothing arrived for 100 ms before its first byte",
      retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2SlowDripWithinEachWait",
     {{"GET", kEc2Document, {[] {
         // The answer arrives in pieces with 4 ms between them and must be accepted as a whole. It
         // sets drip and not delay, so bounds_for() gives this scenario the patient bounds.
         FakeResponse drip = ok(R"({"instanceId":"i-1","instanceType":"t3","privateIp":"10.9"})");
         drip.drip = std::chrono::milliseconds(4);
         return drip;
       }()}}},
     {retrieving("EC2", 1)},
     {kGetEc2},
     InstanceMetadata{"i-1", "t3", "10.9"}},
    {"Ec2ConnectionReset",
     {{"GET", kEc2Document, {ending(FakeResponse::Ending::kReset)}},
      {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), error_line("EC2"),
      "GET {base}" + std::string(kEc2Document) + ": " + kNoCompleteAnswer +
          "the connection was reset before its first byte",
      retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"Ec2MalformedStatusLine",
     {{"GET", kEc2Document, {raw_status_line("HTTP/1.1 OK")}},
      {"GET", kAzureDocument, {ok(kAzureBody)}}},
     {retrieving("EC2", 1), error_line("EC2"),
      "GET {base}" + std::string(kEc2Document) + ": " + kNoCompleteAnswer +
          "not well-formed HTTP at byte 10 (no status line)",
      retrieving("Azure VM", 1)},
     {kGetEc2, kGetAzure},
     kAzureRecord},
    {"AzureEmptyInterfaceArray",
     {{"GET",
       kAzureDocument,
       {ok(R"({"compute":{"vmId":"v","vmSize":"s"},"network":{"interface":[]}})")}}},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), error_line("Azure VM"),
      "all.network.interface is not a non-empty array", retrieving("GCP VM", 1)},
     {kGetEc2, kGetAzure, kGetGcpId}},
    {"NothingReachable",
     {},
     {retrieving("EC2", 1), retrieving("Azure VM", 1), retrieving("GCP VM", 1)},
     {},
     std::nullopt,
     "",
     0,
     Reach::kNothingReachable},
    {"TokenRequiredThenDocument",
     {{"GET", kEc2Document, {status(401, "Unauthorized"), ok(kEc2Body)}},
      {"PUT", kEc2Token, {ok("session-token-1")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken, kGetEc2},
     kEc2Record},
    {"TokenRequiredAndDocumentRefusedAgain",
     {{"GET", kEc2Document, {status(401, "Unauthorized"), status(401, "Token Expired")}},
      {"PUT", kEc2Token, {ok("session-token-1")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken, kGetEc2},
     std::nullopt,
     "401 Token Expired"},
    {"TokenForbiddenKeepsUnauthorized",
     {{"GET", kEc2Document, {status(401, "Unauthorized")}},
      {"PUT", kEc2Token, {status(403, "Forbidden")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken},
     std::nullopt,
     "401 Unauthorized"},
    {"TokenNotFoundKeepsUnauthorized",
     {{"GET", kEc2Document, {status(401, "Unauthorized")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken},
     std::nullopt,
     "401 Unauthorized"},
    {"TokenMethodNotAllowedKeepsUnauthorized",
     {{"GET", kEc2Document, {status(401, "Unauthorized")}},
      {"PUT", kEc2Token, {status(405, "Method Not Allowed")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken},
     std::nullopt,
     "401 Unauthorized"},
    {"TokenTimingOutKeepsUnauthorized",
     {{"GET", kEc2Document, {status(401, "Unauthorized")}},
      {"PUT", kEc2Token, {delayed(ok("session-token-1"), 400)}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken},
     std::nullopt,
     "401 Unauthorized"},
    {"EmptyTokenKeepsUnauthorized",
     {{"GET", kEc2Document, {status(401, "Unauthorized")}}, {"PUT", kEc2Token, {ok("")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken},
     std::nullopt,
     "401 Unauthorized"},
    {"TokenUnfitForHeaderKeepsUnauthorized",
     {{"GET", kEc2Document, {status(401, "Unauthorized")}},
      {"PUT", kEc2Token, {ok("abc\r\nX-Injected: 1")}}},
     {retrieving("EC2", 1)},
     {kGetEc2, kPutToken},
     std::nullopt,
     "401 Unauthorized"},
};

// Makes GoogleTest show the scenario's name for a failing parameter instead of its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// `from` must not be empty: an empty pattern matches at any position, and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The headers each provider must send; the token only after a token request.
void expect_provider_headers(const testsupport::RecordedRequest& request, bool token_granted,
                             const std::string& context) {
  // Adds the scenario and the request to each failure message below, as this function runs once
  // for every recorded request.
  SCOPED_TRACE(context + " " + request.method + " " + request.path);
  // The provider is told from the path alone; whatever is neither GCP nor Azure is held to the EC2
  // rules.
  bool gcp = request.path.starts_with("/computeMetadata/");
  bool azure = request.path == kAzureDocument;
  // Each provider's own header must stay away from the other two, for which the expected value is
  // empty.
  EXPECT_EQ(request.header("Metadata"), azure ? "true" : "");
  EXPECT_EQ(request.header("Metadata-Flavor"), gcp ? "Google" : "");
  // PUT is used for the token request only, so the method is enough to recognize it. The lifetime
  // it asks for, 21600 seconds, is six hours.
  bool token_request = request.method == "PUT";
  EXPECT_EQ(request.header("X-aws-ec2-metadata-token-ttl-seconds"), token_request ? "21600" : "");
  EXPECT_EQ(request.body, "");
  // The token is expected on requests after the PUT, not on the PUT itself. Its value is fixed, so
  // a scenario that goes on after a token request has to serve "session-token-1".
  if (token_granted && !token_request) {
    EXPECT_EQ(request.header("X-aws-ec2-metadata-token"), "session-token-1");
  } else {
    EXPECT_FALSE(request.has_header("X-aws-ec2-metadata-token"));
  }
  EXPECT_FALSE(request.has_header("Proxy-Authorization"));
  EXPECT_EQ(request.header("User-Agent"), std::string("metering-heartbeat/") + base::VERSION);
}

// The program's own bounds for a scenario whose service is slow on purpose.
LookupBounds bounds_for(const Scenario& scenario) {
  for (const Route& route : scenario.routes) {
    for (const FakeResponse& answer : route.answers) {
      // One delayed answer in any route is enough. The expected text "nothing arrived for 100 ms"
      // depends on the default bounds, which a delay of 400 ms exceeds.
      if (answer.delay.count() > 0) return LookupBounds();
    }
  }
  return patient_bounds();
}

class MetadataLookupTest : public OnTestHost<testing::TestWithParam<Scenario>> {};

// Serves the scenario's routes, runs a complete lookup against them, and compares everything that
// can be seen from outside: diagnostics, record, error, pauses and requests. Each list is compared
// as a whole, so an extra, missing or reordered entry fails the test.
TEST_P(MetadataLookupTest, RequestsLinesPausesAndResult) {
  const Scenario& scenario = GetParam();
  FakeHttpServer server;
  for (const Route& route : scenario.routes) server.on(route.method, route.path, route.answers);
  // In the unreachable case the fake server still runs but the table does not point to it, so its
  // list of requests must stay empty.
  auto table = InstanceMetadataInspector::provider_table(
      scenario.reach == Reach::kServed ? server.base_url() : "http://192.0.2.1");
  // The callback below records a pause and returns at once, so a scenario with 11 pauses of two
  // seconds does not wait for them.
  std::vector<std::chrono::microseconds> pauses;
  std::optional<FoundIdentity> found;
  std::string error;
  // Must exist before the lookup starts, or the first lines would not be captured.
  testsupport::CapturedDiagnostics diagnostics;
  try {
    // Only an HTTP error status may leave the lookup. When one does, found stays empty and its
    // text is compared below; any other exception fails the test.
    found = InstanceMetadataInspector().lookup_metadata(
        table, [&](std::chrono::microseconds pause) { pauses.push_back(pause); },
        bounds_for(scenario));
  } catch (const HttpErrorStatus& failure) {
    error = failure.what();
  }

  std::vector<std::string> expected_lines;
  for (const std::string& line : scenario.lines) {
    // The fake server's base URL is known only once it runs, so the scenarios use a placeholder
    // and it is filled in here.
    expected_lines.push_back(replace_all(line, "{base}", server.base_url()));
  }
  EXPECT_EQ(lines_of(diagnostics.text()), expected_lines);
  EXPECT_EQ(found ? std::optional(found->metadata) : std::nullopt, scenario.record);
  // The identity comes from the provider whose attempt was the last one.
  if (found) {
    // For the scenario in which EC2 fails ten times, the last "Retrieving" line names Azure VM, so
    // the source has to be "Azure VM" as well.
    EXPECT_EQ(retrieving_label(expected_lines), found->source);
  }
  EXPECT_EQ(error, scenario.error);
  // Checks the number and the length of the pauses in one step, by comparing with a list of that
  // many two-second values.
  EXPECT_EQ(pauses, std::vector<std::chrono::microseconds>(static_cast<size_t>(scenario.pauses),
                                                           std::chrono::seconds(2)));
  std::vector<std::string> requests;
  bool token_granted = false;
  // The order matters, as token_granted describes the requests before the current one.
  for (const auto& request : server.requests()) {
    requests.push_back(request.method + " " + request.path +
                       (request.query.empty() ? "" : "?" + request.query));
    expect_provider_headers(request, token_granted, scenario.name);
    // Set after the check, so the PUT itself is still expected to carry no token. It is set
    // whatever the PUT was answered; in scenarios where no token is obtained the PUT is the last
    // request, so the flag has no effect there.
    if (request.method == "PUT") token_granted = true;
  }
  EXPECT_EQ(requests, scenario.requests);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MetadataLookupTest, testing::ValuesIn(kScenarios),
                         [](const auto& test) { return test.param.name; });

// The service goes away during the pause after a 500: the next attempt cannot
// connect, which abandons EC2 silently, and nothing else answers either.
TEST_F(MetadataLookupTest, ServiceGoneAfterRetryableErrorAbandonsProviderSilently) {
  // Held by pointer so that the pause callback can destroy the server while the lookup is still
  // running.
  auto server = std::make_unique<FakeHttpServer>();
  server->on_get(kEc2Document, {status(500, "Internal Server Error")});
  auto table = InstanceMetadataInspector::provider_table(server->base_url());
  std::vector<std::string> requests;
  int pauses = 0;
  testsupport::CapturedDiagnostics diagnostics;

  auto record = InstanceMetadataInspector().lookup_metadata(table, [&](std::chrono::microseconds) {
    ++pauses;
    // The requests are copied first because the next statement destroys the server that recorded
    // them. A second pause would find no server here; the lookup must take only one, since a
    // failed connection is not retried.
    for (const auto& request : server->requests()) requests.push_back(request.path);
    server.reset();
  });

  EXPECT_FALSE(record);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(requests, std::vector<std::string>{kEc2Document});
  // The second EC2 attempt is followed directly by Azure VM, with neither a "Retryable error" nor
  // an "Unexpected error" line between them.
  EXPECT_EQ(lines_of(diagnostics.text()),
            (std::vector<std::string>{
                retrieving("EC2", 1), "Retryable error: 500 Internal Server Error",
                retrieving("EC2", 2), retrieving("Azure VM", 1), retrieving("GCP VM", 1)}));
}

// Services that answer every request with 429, each answer spread over 1.7 s
// (within the 2 s bound of one request), on a clock the test moves: the
// lookup gives up at its own bound instead of taking all 30 attempts, no
// request is allowed past that bound, and the last pause is cut short.
TEST(MetadataLookupBoundTest, SlowRetryableAnswersEndAtTheLookupBound) {
  using std::chrono::microseconds;
  // Time is simulated: `now` moves only in the fetch function and the pause callback, so the test
  // covers 70 seconds without waiting.
  const std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point now = start;
  const microseconds answer_time = std::chrono::milliseconds(1700);
  std::vector<std::string> labels;
  auto table = InstanceMetadataInspector::provider_table("http://192.0.2.1");
  // Taken by reference, so that the replacement stays in the table. With each fetch replaced, the
  // address given above is not contacted. The lambdas refer to local variables that outlive the
  // lookup.
  for (auto& entry : table) {
    entry.fetch = [&](const std::string&, const HeaderMap&,
                      const LookupDeadline& deadline) -> std::optional<JsonValue> {
      // Asks the deadline for its allowance as a real request would; `whole` is the most time this
      // one request may take.
      const RequestTime time = deadline.next_request();
      EXPECT_LE(now + time.whole, start + std::chrono::seconds(70));
      // A request uses its 1.7 s or, if less is allowed, just the allowance. In the second case it
      // counts as cut off, a failure that is not retried. The expected lines contain no such
      // failure, so each attempt here must get its full 1.7 s.
      now += std::min(answer_time, time.whole);
      if (time.whole < answer_time) throw OtherFailure("cut off");
      throw HttpErrorStatus(429, "Too Many Requests");
    };
  }
  testsupport::CapturedDiagnostics diagnostics;

  // The pause callback and the clock share the same `now`, so a pause brings the lookup closer to
  // its bound just as a request does.
  auto found = InstanceMetadataInspector().lookup_metadata(
      table, [&](microseconds pause) { now += pause; }, LookupBounds(), [&] { return now; });

  EXPECT_FALSE(found);
  // Ten EC2 attempts take 10 × (1.7 + 2) = 37 s. Nine Azure VM requests with eight full pauses add
  // 15.3 + 16 s, which gives 68.3 s. The ninth pause is cut to the remaining 1.7 s, and the lookup
  // ends at exactly 70 s without asking GCP.
  EXPECT_EQ(now - start, std::chrono::seconds(70));
  // Ten attempts of EC2 take 37 s, nine of Azure VM 33.3 s of which the last
  // pause only gets 1.7 s.
  EXPECT_EQ(
      lines_of(diagnostics.text()),
      retried("EC2", 10, "429 Too Many Requests") +
          retried("Azure VM", 9, "429 Too Many Requests") +
          std::vector<std::string>{"Instance metadata lookup stopped after 70 s, its time bound"});
}

// Every provider of the table, whichever there are, asks the service the
// table is given: none is left pointing at its real address.
TEST(ProviderTableTest, AGivenServiceIsAskedForEveryUrlOfEveryProvider) {
  // Nothing is requested here; the test only reads the URLs in the table, so no server has to
  // listen on this port.
  const std::string service = "http://127.0.0.1:9";
  for (const auto& entry : InstanceMetadataInspector::provider_table(service)) {
    for (const auto& [index_key, url] : entry.provider.url_map) {
      // The slash is part of the prefix because the bare address would also match a longer port
      // number, such as 90. The label and URL are printed to show which entry failed.
      EXPECT_TRUE(url.starts_with(service + "/")) << entry.provider.label << " " << url;
    }
  }
}

}  // namespace
}  // namespace metering_heartbeat::instancemetadata
