// How an answer's body becomes a value, and how the extractions turn the
// values of one attempt into a record or an extraction failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "instancemetadata/answer_reader.h"
#include "instancemetadata/azure_vm_provider.h"
#include "instancemetadata/ec2_provider.h"
#include "instancemetadata/gcp_vm_provider.h"
#include "instancemetadata/metadata_failures.h"
#include "instancemetadata/metadata_test_support.h"
#include "support/namespace_sandbox.h"
#include "support/private_network.h"
#include "support/silent_name_server.h"

namespace metering_heartbeat::instancemetadata {
namespace {

using namespace metadatatest;

// Checks two steps in a row: AnswerReader::read turns a body into an optional JsonValue, and a
// provider's extraction turns the values gathered under index keys into an InstanceMetadata or an
// ExtractionFailure. Both are driven by tables of named cases, and raw_metadata_of joins the
// steps, so extraction cases are written as bodies too. The machine's host name is state the
// extraction tests share: some change it, and the fixture puts it back. The 30 s wait here is
// passed where the time bound is not the subject, so that a busy machine does not turn a lookup
// into a timeout.
constexpr std::chrono::seconds kGenerousWait{30};

JsonValue text(const std::string& value) { return JsonValue{value}; }
// The digits stay text, so an expected integer can be longer than any built-in type holds, such as
// the 25 digits of 1234567890123456789012345.
JsonValue integer(const std::string& digits) { return JsonValue{JsonInteger{digits}}; }

struct BodyCase {
  std::string name;
  std::string body;
  std::optional<JsonValue> value;  // nothing for a JSON null
  // When this is set, value is not looked at; the cases give std::nullopt there only to reach this
  // member.
  bool fails = false;              // OtherFailure instead of a value
};

// The deepest nesting that is still read, and below it one level more, which must fail: the pair
// pins the limit from both sides.
const std::string kDeep128 = std::string(128, '[') + std::string(128, ']');
const std::string kDeep129 = std::string(129, '[') + std::string(129, ']');

// Builds from the inside out: the start value is already one level, so the loop wraps it depth - 1
// times. For 3 it wraps twice and gives [[[]]]; for 128 it gives the value of kDeep128. A depth
// below 1 still gives one empty array.
JsonValue nested_arrays(int depth) {
  JsonValue value{JsonArray{}};
  for (int level = 1; level < depth; ++level) value = JsonValue{JsonArray{value}};
  return value;
}

// White space, Unicode spaces included, is trimmed around the body but kept inside a JSON string.
// What does not parse as JSON in full becomes text, so an empty body is the text "" and only a
// JSON null is nothing. A byte order mark is not trimmed and makes "{}" text. A repeated name
// keeps its first place and takes its last value: b:1, a:{...}, b:3, c:4, a:5, b:6 gives b:6, a:5,
// c:4. Bytes that are not UTF-8 fail instead of becoming text, overlong forms, surrogates and
// cut-off sequences among them.
const BodyCase kBodies[] = {
    {"EmptyBody", "", text("")},
    {"WhiteSpaceOnly", " \t\r\n ", text("")},
    {"UnicodeSpaceTrimmed", "\u00a0\u3000 10.0.0.1 \u2028\u0085", text("10.0.0.1")},
    {"DottedAddressIsText", "10.128.0.2\n", text("10.128.0.2")},
    {"HtmlIsText", "<html><body>hi</body></html>", text("<html><body>hi</body></html>")},
    {"ValueWithTrailingTextIsText", R"({"a":1} trailing)", text(R"({"a":1} trailing)")},
    {"UpperCaseNullIsText", "NULL", text("NULL")},
    {"NullIsNothing", " null\r\n", std::nullopt},
    {"IntegerOfTwentyFiveDigits", "1234567890123456789012345",
     integer("1234567890123456789012345")},
    {"NegativeLongInteger", "-98765432109876543210", integer("-98765432109876543210")},
    {"SmallInteger", "42", integer("42")},
    {"Fraction", "1.5", JsonValue{1.5}},
    {"Exponent", "2e3", JsonValue{2000.0}},
    {"JsonStringContent", R"("  a\tb \u00e9 ")", text("  a\tb \u00e9 ")},
    {"False", "false", JsonValue{false}},
    {"JsonAmidWhiteSpaceAndLineBreaks", "\r\n  {\"a\": [1, null, \"x\"], \"a\": true}\n\n",
     JsonValue{JsonObject{{{"a", JsonValue{true}}}}}},
    {"ObjectKeepsMembers", R"({"b":{},"a":[]})",
     JsonValue{JsonObject{{{"b", JsonValue{JsonObject{}}}, {"a", JsonValue{JsonArray{}}}}}}},
    {"RepeatedNamesKeepTheirFirstPlaceAndLastValue",
     R"({"b":1,"a":{"x":1,"x":2},"b":3,"c":4,"a":5,"b":6})",
     JsonValue{JsonObject{{{"b", integer("6")}, {"a", integer("5")}, {"c", integer("4")}}}}},
    {"RepeatedNamesInANestedObject", R"({"o":{"x":1,"y":2,"x":[]}})",
     JsonValue{JsonObject{
         {{"o", JsonValue{JsonObject{{{"x", JsonValue{JsonArray{}}}, {"y", integer("2")}}}}}}}}},
    {"ByteOrderMarkIsText", "\xEF\xBB\xBF{}", text("\xEF\xBB\xBF{}")},
    {"FourByteCharacter", "\xF0\x9F\x98\x80", text("\xF0\x9F\x98\x80")},
    {"NestingAtTheLimit", kDeep128, nested_arrays(128)},
    {"NestingPastTheLimit", kDeep129, std::nullopt, true},
    {"InvalidByte", "{\"id\":\"\xff\"}", std::nullopt, true},
    {"OverlongSlash", "\xC0\xAF", std::nullopt, true},
    {"OverlongThreeBytes", "\xE0\x80\xAF", std::nullopt, true},
    {"Surrogate", "\xED\xA0\x80", std::nullopt, true},
    {"AboveLastCodePoint", "\xF4\x90\x80\x80", std::nullopt, true},
    {"TruncatedSequence", "abc\xE2\x82", std::nullopt, true},
    {"LoneContinuationByte", "\x80", std::nullopt, true},
};

// GoogleTest finds this overload through the namespace of BodyCase and prints the name for a
// parameter; without it a case would show up as raw bytes.
void PrintTo(const BodyCase& body_case, std::ostream* out) { *out << body_case.name; }

class AnswerReaderTest : public testing::TestWithParam<BodyCase> {};

TEST_P(AnswerReaderTest, ReadsBody) {
  const BodyCase& body_case = GetParam();
  if (body_case.fails) {
    EXPECT_THROW(AnswerReader::read(body_case.body), OtherFailure);
    return;
  }
  // Compares optionals, so a null read as the text "", or an empty body read as nothing, would
  // fail here.
  EXPECT_EQ(AnswerReader::read(body_case.body), body_case.value);
}

// The case names become part of the test names, so each must be unique within its table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, AnswerReaderTest, testing::ValuesIn(kBodies),
                         [](const auto& test) { return test.param.name; });

enum class Provider { kEc2, kAzure, kGcp };

struct ExtractionCase {
  std::string name;
  Provider provider;
  // Index key and answer body; a body of "null" leaves the key absent.
  std::vector<std::pair<std::string, std::string>> answers;
  // Empty when the extraction must fail; failure then holds the exact message.
  std::optional<InstanceMetadata> record;
  std::string failure = "";  // the extraction failure's message when there is no record
  // False makes the test rename the machine to a name that does not resolve before it extracts.
  bool host_name_resolves = true;
};

std::string repeated(const std::string& text, size_t times) {
  std::string result;
  for (size_t i = 0; i < times; ++i) result += text;
  return result;
}

// A member without the braces around it: each case adds those and its own network member.
const std::string kAzureCompute = R"("compute":{"vmId":"vm-1","vmSize":"B1s"})";

// The bound of 1024 bytes applies to the text that would enter the record, not to the raw answer.
// An array holding one string of 1022 characters is 1026 bytes as JSON text, with two quotes and
// two brackets, and fails. A machine type of 2000 characters before "/e2-micro" passes, since only
// the last segment counts. An EC2 member that is null becomes the text "null", while an absent one
// fails. For GCP the order of the checks shows in the message: machine-type first, then the host
// name when ip is empty, then id.
const ExtractionCase kExtractions[] = {
    {"Ec2Document",
     Provider::kEc2,
     {{"all", R"({"instanceId":"i-1","instanceType":"t3.micro","privateIp":"10.0.0.9"})"}},
     InstanceMetadata{"i-1", "t3.micro", "10.0.0.9"}},
    {"Ec2ValuesOfOtherKindsAsJsonText",
     Provider::kEc2,
     {{"all", R"({"instanceId":12345678901234567890123,"instanceType":null,"privateIp":[1,"a"]})"}},
     InstanceMetadata{"12345678901234567890123", "null", R"([1,"a"])"}},
    {"Ec2MissingMember",
     Provider::kEc2,
     {{"all", R"({"instanceId":"i-1","instanceType":"t3.micro"})"}},
     std::nullopt,
     R"(all has no member "privateIp")"},
    {"Ec2DocumentNotAnObject",
     Provider::kEc2,
     {{"all", "[1]"}},
     std::nullopt,
     "all is not an object"},
    {"AzureDocumentNotJson",
     Provider::kAzure,
     {{"all", "<html><h1>502 Bad Gateway</h1></html>"}},
     std::nullopt,
     "all is not JSON: the answer is the text '<html><h1>502 Bad Gateway</h1></html>'"},
    {"Ec2DocumentNotJsonOfAMegabyte",
     Provider::kEc2,
     {{"all", "<" + std::string(1024 * 1024, 'x')}},
     std::nullopt,
     "all is not JSON: the answer is the text '<" + std::string(255, 'x') +
         "' (the first 256 of 1048577 bytes)"},
    {"Ec2NullDocument",
     Provider::kEc2,
     {{"all", "null"}},
     std::nullopt,
     R"(no answer under "all")"},
    {"AzureDocument",
     Provider::kAzure,
     {{"all",
       "{" + kAzureCompute +
           R"(,"network":{"interface":[{"ipv4":{"ipAddress":[{"privateIpAddress":"10.1.0.4"},)"
           R"({"privateIpAddress":"10.1.0.5"}]}},{"ipv4":{"ipAddress":[]}}]}})"}},
     InstanceMetadata{"vm-1", "B1s", "10.1.0.4"}},
    {"AzureEmptyAddressArray",
     Provider::kAzure,
     {{"all", "{" + kAzureCompute + R"(,"network":{"interface":[{"ipv4":{"ipAddress":[]}}]}})"}},
     std::nullopt,
     "all.network.interface[0].ipv4.ipAddress is not a non-empty array"},
    {"AzureInterfaceNotAnArray",
     Provider::kAzure,
     {{"all", "{" + kAzureCompute + R"(,"network":{"interface":{"ipv4":{}}}})"}},
     std::nullopt,
     "all.network.interface is not a non-empty array"},
    {"AzureMissingCompute",
     Provider::kAzure,
     {{"all", R"({"network":{}})"}},
     std::nullopt,
     R"(all has no member "compute")"},
    {"GcpLongIdAndMachineTypePath",
     Provider::kGcp,
     {{"id", "1234567890123456789012345"},
      {"machine-type", "projects/77/zones/z/machineTypes/e2-micro"},
      {"ip", "10.2.0.7"}},
     InstanceMetadata{"1234567890123456789012345", "e2-micro", "10.2.0.7"}},
    {"GcpTextIdAndPlainMachineType",
     Provider::kGcp,
     {{"id", "node-7"}, {"machine-type", "e2-small"}, {"ip", R"("10.2.0.8")"}},
     InstanceMetadata{"node-7", "e2-small", "10.2.0.8"}},
    {"GcpJsonStringIdAndMachineTypeEndingWithSlash",
     Provider::kGcp,
     {{"id", R"(" spaced id ")"}, {"machine-type", "machineTypes/"}, {"ip", "10.2.0.9"}},
     InstanceMetadata{" spaced id ", "", "10.2.0.9"}},
    {"GcpIdsOfOtherKinds",
     Provider::kGcp,
     {{"id", "-17"}, {"machine-type", "m"}, {"ip", "[\"10.3.0.1\"]"}},
     InstanceMetadata{"-17", "m", R"(["10.3.0.1"])"}},
    {"GcpFractionIdAndNumericIp",
     Provider::kGcp,
     {{"id", "1.5"}, {"machine-type", "m"}, {"ip", "7"}},
     InstanceMetadata{"1.5", "m", "7"}},
    {"GcpBooleanIdAndTrueIp",
     Provider::kGcp,
     {{"id", "true"}, {"machine-type", "m"}, {"ip", "true"}},
     InstanceMetadata{"true", "m", "true"}},
    {"Ec2IdOfManyControlsFails",
     Provider::kEc2,
     {{"all", R"({"instanceId":")" + repeated("\\u0001", 100000) +
                  R"(","instanceType":"t3.micro","privateIp":"10.0.0.9"})"}},
     std::nullopt,
     "all.instanceId holds 100000 bytes, more than the 1024 an identity value may hold"},
    {"AzureAddressOfTheBoundIsKept",
     Provider::kAzure,
     {{"all", "{" + kAzureCompute +
                  R"(,"network":{"interface":[{"ipv4":{"ipAddress":[{"privateIpAddress":")" +
                  std::string(1024, 'a') + R"("}]}}]}})"}},
     InstanceMetadata{"vm-1", "B1s", std::string(1024, 'a')}},
    {"AzureAddressBeyondTheBoundFails",
     Provider::kAzure,
     {{"all", "{" + kAzureCompute +
                  R"(,"network":{"interface":[{"ipv4":{"ipAddress":[{"privateIpAddress":")" +
                  std::string(1025, 'a') + R"("}]}}]}})"}},
     std::nullopt,
     "all.network.interface[0].ipv4.ipAddress[0].privateIpAddress holds 1025 bytes, more than "
     "the 1024 an identity value may hold"},
    {"Ec2TypeAsLongJsonTextFails",
     Provider::kEc2,
     {{"all", R"({"instanceId":"i-1","instanceType":[")" + std::string(1022, 't') +
                  R"("],"privateIp":"10.0.0.9"})"}},
     std::nullopt,
     "all.instanceType holds 1026 bytes, more than the 1024 an identity value may hold"},
    {"GcpMachineTypeJudgedByItsLastSegment",
     Provider::kGcp,
     {{"id", "1"}, {"machine-type", std::string(2000, 'p') + "/e2-micro"}, {"ip", "10.2.0.7"}},
     InstanceMetadata{"1", "e2-micro", "10.2.0.7"}},
    {"GcpLongMachineTypeFails",
     Provider::kGcp,
     {{"id", "1"}, {"machine-type", "zones/" + std::string(1025, 'm')}, {"ip", "10.2.0.7"}},
     std::nullopt,
     "machine-type holds 1025 bytes, more than the 1024 an identity value may hold"},
    {"GcpLongIpFails",
     Provider::kGcp,
     {{"id", "1"}, {"machine-type", "m"}, {"ip", std::string(4096, '9')}},
     std::nullopt,
     "ip holds 4096 bytes, more than the 1024 an identity value may hold"},
    {"GcpLongIdFails",
     Provider::kGcp,
     {{"id", std::string(1025, '7')}, {"machine-type", "m"}, {"ip", "10.2.0.7"}},
     std::nullopt,
     "id holds 1025 bytes, more than the 1024 an identity value may hold"},
    {"GcpMachineTypeNumberFails",
     Provider::kGcp,
     {{"id", "1"}, {"machine-type", "42"}, {"ip", "10.0.0.1"}},
     std::nullopt,
     R"("machine-type" is not text)"},
    {"GcpMachineTypeJudgedBeforeEverythingElse",
     Provider::kGcp,
     {},
     std::nullopt,
     R"(no answer under "machine-type")"},
    {"GcpNullIpIsMissingWithoutFallback",
     Provider::kGcp,
     {{"id", "1"}, {"machine-type", "m"}, {"ip", "null"}},
     std::nullopt,
     R"(no answer under "ip")"},
    {"GcpHostNameResolvedBeforeIdIsRead",
     Provider::kGcp,
     {{"machine-type", "m"}, {"ip", ""}},
     std::nullopt,
     "the machine's host name metadata-unknown-host does not resolve to an IPv4 address",
     false},
    {"GcpMissingIdAfterFallback",
     Provider::kGcp,
     {{"machine-type", "m"}, {"ip", ""}},
     std::nullopt,
     R"(no answer under "id")"},
};

// Every false-like "ip" answer stands for "use the machine's own address".
const char* const kFalseLikeIps[] = {"", "  \n", "0", "0.0", "false", "[]", "{}"};

void PrintTo(const ExtractionCase& extraction_case, std::ostream* out) {
  *out << extraction_case.name;
}

// Calls the extraction directly on prepared answers, so no metadata request is involved.
InstanceMetadata extract(Provider provider, const RawMetadata& raw_metadata) {
  switch (provider) {
    case Provider::kEc2:
      return Ec2Provider::_extract_ec2_metadata(raw_metadata);
    case Provider::kAzure:
      return AzureVmProvider::_extract_azure_vm_metadata(raw_metadata);
    default:
      // A generous wait: the host names here resolve, or fail, at once.
      return GcpVmProvider::_extract_gcp_vm_metadata(raw_metadata, kGenerousWait);
  }
}

// Reads each body as a provider's answer would be read and leaves the key out for a null. An
// OtherFailure is not caught here, so the bodies of extraction cases must be readable ones.
RawMetadata raw_metadata_of(const std::vector<std::pair<std::string, std::string>>& answers) {
  RawMetadata raw_metadata;
  for (const auto& [key, body] : answers) {
    if (auto value = AnswerReader::read(body)) raw_metadata.emplace(key, *value);
  }
  return raw_metadata;
}

// The machine is named kTestHostName with address kTestHostAddress, so the
// GCP host-name fallback is predictable.
class ExtractionTest : public OnTestHost<testing::TestWithParam<ExtractionCase>> {
 protected:
  // Runs after a failed assertion as well. A changed host name outlives the test that set it and
  // would make the GCP fallback fail in later tests. The size passed leaves out the terminating
  // null, as sethostname expects.
  void TearDown() override {
    EXPECT_EQ(::sethostname(kTestHostName, std::string(kTestHostName).size()), 0);
  }
};

TEST_P(ExtractionTest, GivesRecordOrFailure) {
  const ExtractionCase& extraction_case = GetParam();
  // Must come before the extraction, which looks the host name up when ip is empty.
  if (!extraction_case.host_name_resolves) {
    std::string unknown = "metadata-unknown-host";
    ASSERT_EQ(::sethostname(unknown.c_str(), unknown.size()), 0);
  }
  RawMetadata raw_metadata = raw_metadata_of(extraction_case.answers);
  try {
    InstanceMetadata record = extract(extraction_case.provider, raw_metadata);
    // If the case expects a failure, its record is empty and this comparison fails, so an
    // unexpected success does not go unnoticed.
    EXPECT_EQ(std::optional(record), extraction_case.record);
  } catch (const ExtractionFailure& failure) {
    EXPECT_EQ(failure.what(), extraction_case.failure);
    // The reverse check: a failure where the case expects a record is an error whatever the
    // message says.
    EXPECT_FALSE(extraction_case.record);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ExtractionTest, testing::ValuesIn(kExtractions),
                         [](const auto& test) { return test.param.name; });

// A plain TEST_F on a parameterized fixture works as long as it does not call GetParam, which has
// no value here.
TEST_F(ExtractionTest, FalseLikeIpGivesOwnHostAddress) {
  for (const char* ip : kFalseLikeIps) {
    // These bodies read as different kinds: empty text, integer, fraction, boolean, array and
    // object. Each is present under "ip", unlike null, which leaves the key absent and fails
    // without a fallback.
    RawMetadata raw_metadata = raw_metadata_of({{"id", "9"}, {"machine-type", "m"}, {"ip", ip}});
    EXPECT_EQ(GcpVmProvider::_extract_gcp_vm_metadata(raw_metadata, kGenerousWait),
              (InstanceMetadata{"9", "m", kTestHostAddress}))
        << "ip answer: \"" << ip << "\"";
  }
}

// A name server that never answers holds the fallback no longer than the
// wait of every request (the resolver alone would wait 10 s), and the
// failure says so.
TEST_F(ExtractionTest, OwnHostNameBehindSilentNameServerFailsWithinTheWait) {
  const std::string unknown = "metadata-unknown-host";
  ASSERT_EQ(::sethostname(unknown.c_str(), unknown.size()), 0);
  // Has to be in place before the extraction starts its lookup, and stays until the end of the
  // test.
  testsupport::SilentNameServer name_server;
  RawMetadata raw_metadata = raw_metadata_of({{"id", "9"}, {"machine-type", "m"}, {"ip", ""}});

  try {
    // Passes no wait, so the extraction's own default bound is the one under test; kGenerousWait
    // would replace it.
    GcpVmProvider::_extract_gcp_vm_metadata(raw_metadata);
    ADD_FAILURE() << "the host name resolved";
  } catch (const ExtractionFailure& failure) {
    // The wording differs from the "does not resolve to an IPv4 address" of the table's case, so a
    // lookup that ran out of time is told apart from a name that was refused.
    EXPECT_EQ(failure.what(), "the machine's host name " + unknown + " did not resolve in time");
  }
}

}  // namespace
}  // namespace metering_heartbeat::instancemetadata
