// The real program on an EC2 instance that requires session tokens: it finds
// its identity through a token, and the token shows up nowhere but in the one
// request header.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/e2e_configuration.h"
#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"
#include "support/program_run.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat {
namespace {

using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::MetadataSandbox;
using testsupport::ProcessEnd;
using testsupport::ProgramRun;

constexpr std::chrono::milliseconds kPatience{15000};  // never reached when all is well
constexpr const char* kDocumentPath = "/latest/dynamic/instance-identity/document";
// The fake service hands this out as the body of the PUT answer. The same string is later searched
// for in the program's outputs and compared with the header of the last request.
constexpr const char* kToken = "AQAEAFakeSessionToken-e2e==";

TEST(SessionTokenEndToEndTest, IdentityFoundThroughATokenThatIsNeverShown) {
  REQUIRE_PRIVATE_NETWORK();
  // Comes before the server, which listens on the sandbox's metadata address.
  MetadataSandbox sandbox;
  FakeHttpServer server(MetadataSandbox::kMetadataAddress, 80);
  // The answers are listed in order: the first GET is refused with 401, the second gets the
  // document. Nothing here makes the server check the token, so the header checks at the end have
  // to.
  server.on_get(kDocumentPath,
                {FakeResponse::status(401, "Unauthorized"),
                 FakeResponse::ok(R"({"instanceId":"i-0token","instanceType":"m7g.medium",)"
                                  R"("privateIp":"172.31.7.7"})")});
  server.on("PUT", "/latest/api/token", {FakeResponse::ok(kToken)});
  testsupport::TemporaryDirectory directory;
  // A period of 60 seconds exceeds the 15-second waits, so the event awaited below has to be one
  // written without waiting out a period.
  testsupport::write_file(
      directory.file("heartbeat.ini"),
      testsupport::kEndToEndEventSection + testsupport::output_section("Period = 60"));

  ProgramRun run(testsupport::program_path(), {"--configFile", "heartbeat.ini"}, directory.path());
  // Matches an event only at the start of a line after the first, so the signal goes out once the
  // lookup is over and an event is written.
  ASSERT_TRUE(run.await_stderr(
      [](const std::string& text) { return text.find("\n{") != std::string::npos; }, kPatience))
      << run.stderr_text();
  run.send_signal(SIGTERM);
  std::optional<ProcessEnd> end = run.await_end(kPatience);

  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, ProcessEnd::exit_status(0)) << describe(*end);
  std::string errors = run.stderr_text();
  // The event directly follows the first attempt's line: the 401 and the token exchange belong to
  // that one attempt and add no message.
  EXPECT_TRUE(errors.starts_with("Retrieving EC2 metadata (attempt 1)...\n{")) << errors;
  std::string heartbeat = testsupport::read_file(directory.file("heartbeat.json"));
  EXPECT_NE(heartbeat.find(R"("id": "i-0token",         "type": "m7g.medium",)"), std::string::npos)
      << heartbeat;
  EXPECT_NE(heartbeat.find(R"("ipAddress": "172.31.7.7")"), std::string::npos) << heartbeat;
  for (const std::string& output : {errors, run.stdout_text(), heartbeat}) {
    EXPECT_EQ(output.find(kToken), std::string::npos) << "the token leaked";
  }
  std::vector<testsupport::RecordedRequest> requests = server.requests();
  // Stops the test before the indexing below if a request is missing, and also rules out a
  // repeated lookup.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, std::string("GET ") + kDocumentPath);
  EXPECT_FALSE(requests[0].has_header("X-aws-ec2-metadata-token"));
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "PUT /latest/api/token");
  // The lifetime is in seconds: 21600 / 3600 = 6 hours.
  EXPECT_EQ(requests[1].header("X-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(requests[2].method + " " + requests[2].path, std::string("GET ") + kDocumentPath);
  EXPECT_EQ(requests[2].header("X-aws-ec2-metadata-token"), kToken);
}

}  // namespace
}  // namespace metering_heartbeat
