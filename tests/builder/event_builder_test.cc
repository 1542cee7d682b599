// The event template built from [Event] sections read through the real
// configuration reader, with the identity lookup replaced by a record, nothing
// or a failure. Each case gives the template (id and timestamp unset) or the
// failure, and every case checks the warnings on the diagnostics channel.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "builder/event_builder.h"
#include "config/configuration.h"
#include "settings/configuration_reading.h"
#include "streams/diagnostics.h"

namespace metering_heartbeat::builder {
namespace {

using instancemetadata::FoundIdentity;

// Where the identity comes from: the lookup's record, no record, a failure
// with a message, or a failure that is no std::exception.
enum class Identity { kRecord, kNothing, kFailure, kForeignFailure };

// Decides which check a case gets and how BuilderCase::text is read. The last two arrive as the
// same exception type and differ in how strictly the message is compared: whole for a refused
// name, by the key alone for a reader's error.
enum class Outcome {
  kTemplate,            // text: the whole template, in the text format
  kIncorrectFormat,     // text: the exception's whole message
  kRefusedName,         // text: the whole message of the refused enumeration name
  kConfigurationError,  // text: the key that the reader's message names
};

struct BuilderCase {
  // Also becomes the test's name and part of its file's name, so it has to be unique and made of
  // letters, digits and underscores.
  const char* name;
  Identity identity;
  // Put directly behind "[Event]", so it must begin with a line break; the raw strings below open
  // with one for that reason.
  const char* event_section;  // the lines under [Event]
  Outcome outcome;
  const char* text;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const BuilderCase& builder_case, std::ostream* out) { *out << builder_case.name; }

// Given whenever there is no record, whether the lookup came back empty or failed.
constexpr const char* kNoRecordWarning =
    "Failed to lookup instance metadata, read instance info from config file.\n";

// The whole diagnostics text for each kind of lookup: nothing with a record, one line without one,
// two after a failure, the cause first. It is compared character by character, so spelling and
// line breaks count.
std::string expected_warnings(Identity identity) {
  switch (identity) {
    case Identity::kRecord:
      return "";
    case Identity::kNothing:
      return kNoRecordWarning;
    case Identity::kFailure:
      return std::string("Instance Metadata Lookupfailed due to: 503 Service Unavailable\n") +
             kNoRecordWarning;
    case Identity::kForeignFailure:
      return std::string("Instance Metadata Lookupfailed due to: unknown error\n") +
             kNoRecordWarning;
  }
  return "";
}

MetadataLookup lookup_for(Identity identity) {
  switch (identity) {
    case Identity::kRecord:
      // Id, type and address, in that order, appear in the templates made from the record; "EC2"
      // appears in none of them.
      return [] { return std::optional(FoundIdentity{{"i-rec", "m5.large", "10.0.0.7"}, "EC2"}); };
    case Identity::kNothing:
      return [] { return std::optional<FoundIdentity>(); };
    case Identity::kFailure:
      // The return type is written out because a lambda that only throws would be taken to return
      // void and could not serve as a lookup.
      return []() -> std::optional<FoundIdentity> {
        throw std::runtime_error("503 Service Unavailable");
      };
    case Identity::kForeignFailure:
      // An int carries no message, hence "unknown error" in the warning. A handler for
      // std::exception alone would let it through.
      return []() -> std::optional<FoundIdentity> { throw 503; };
  }
  return nullptr;
}

// Expected as soon as HostGroup has a value and one of the other three keys is missing; HostGroup
// decides for version 3 before the version 2 keys are weighed.
constexpr const char* kV3Message =
    "Detected V3 format but not all required fields are available (CreatorZOK, "
    "EnvironmentZOK, MeteredResourceName, HostGroup)";
// Expected when HostGroup is missing or empty and only some of the three keys have a value. With
// none of them the event is a version 1 event and no error.
constexpr const char* kV2Message =
    "Detected V2 format but not all required fields are available (CreatorZOK, "
    "EnvironmentZOK, MeteredResourceName)";
// Covers missing keys and empty ones alike.
constexpr const char* kZokMessage =
    "Please provide a ZOK using either ClusterZOK or MeteredResourceZOK";

// The expected templates, in the text format of Protocol Buffers.
constexpr const char* kV1Record =
    R"(version: 1 serviceType: BELLWIN serviceVersion: "1.0.0" workloadZok: "res-m" clusterInstanceHeartbeat { clusterZok: "res-m" instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } })";
// Same event as kV1Record, but with all three identity values from the keys. Version 1 writes the
// ZOK twice, as workloadZok and as clusterZok; versions 2 and 3 write it once, inside
// meteredResourceMetadata.
constexpr const char* kV1FromKeys =
    R"(version: 1 serviceType: BELLWIN serviceVersion: "1.0.0" workloadZok: "res-m" clusterInstanceHeartbeat { clusterZok: "res-m" instances { id: "i-cfg" type: "t3.micro" ipAddress: "10.9.8.7" } })";
// The value of ClusterZOK fills the same two fields as that of MeteredResourceZOK would.
constexpr const char* kV1ClusterZok =
    R"(version: 1 serviceType: BELLWIN serviceVersion: "1.0.0" workloadZok: "res-c" clusterInstanceHeartbeat { clusterZok: "res-c" instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } })";
// UNSET is an accepted name, but it leaves the field at its default, so the text has no
// serviceType.
constexpr const char* kV1UnsetServiceType =
    R"(version: 1 serviceVersion: "1.0.0" workloadZok: "res-m" clusterInstanceHeartbeat { clusterZok: "res-m" instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } })";
// The key is present with an empty value: it is accepted, and the field stays empty.
constexpr const char* kV1EmptyServiceVersion =
    R"(version: 1 serviceType: BELLWIN workloadZok: "res-m" clusterInstanceHeartbeat { clusterZok: "res-m" instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } })";
constexpr const char* kV2 =
    R"(version: 2 serviceType: ARBORIX serviceVersion: "2.4.1" clusterInstanceHeartbeat { instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } meteredResourceMetadata { zok: "res-m" name: "demo" creatorZok: "res-user" environmentZok: "res-env" } } serviceConfiguration { serviceFeature: SPARK })";
// Which of the two keys gave the ZOK cannot be seen in the event: res-c lands in the field where
// kV2 has res-m.
constexpr const char* kV2ClusterZok =
    R"(version: 2 serviceType: ARBORIX serviceVersion: "2.4.1" clusterInstanceHeartbeat { instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } meteredResourceMetadata { zok: "res-c" name: "demo" creatorZok: "res-user" environmentZok: "res-env" } } serviceConfiguration { serviceFeature: SPARK })";
// No serviceConfiguration at all, for an empty ServiceConfiguration key. Compare kV2UnsetFeature,
// where the message is there but empty.
constexpr const char* kV2NoFeature =
    R"(version: 2 serviceType: ARBORIX serviceVersion: "2.4.1" clusterInstanceHeartbeat { instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } meteredResourceMetadata { zok: "res-m" name: "demo" creatorZok: "res-user" environmentZok: "res-env" } })";
// The braces matter: a message that is present but empty is not equal to a missing one, so UNSET
// and an empty key give different events.
constexpr const char* kV2UnsetFeature =
    R"(version: 2 serviceType: ARBORIX serviceVersion: "2.4.1" clusterInstanceHeartbeat { instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" } meteredResourceMetadata { zok: "res-m" name: "demo" creatorZok: "res-user" environmentZok: "res-env" } } serviceConfiguration {})";
// One instance without any values, which differs from a list without instances.
constexpr const char* kV2EmptyInstance =
    R"(version: 2 serviceType: ARBORIX serviceVersion: "2.4.1" clusterInstanceHeartbeat { instances {} meteredResourceMetadata { zok: "res-m" name: "demo" creatorZok: "res-user" environmentZok: "res-env" } } serviceConfiguration { serviceFeature: SPARK })";
// kV2 with another version number and the host group, which belongs to the instance and not to
// meteredResourceMetadata.
constexpr const char* kV3 =
    R"(version: 3 serviceType: ARBORIX serviceVersion: "2.4.1" clusterInstanceHeartbeat { instances { id: "i-rec" type: "m5.large" ipAddress: "10.0.0.7" additionalMetadata { hostGroup: "worker" } } meteredResourceMetadata { zok: "res-m" name: "demo" creatorZok: "res-user" environmentZok: "res-env" } } serviceConfiguration { serviceFeature: SPARK })";

// The [Event] lines of a version 1 event, with and without the identity keys.
constexpr const char* kV1WithoutIdentityKeys = R"(
MeteredResourceZOK = res-m
ServiceType = BELLWIN
ServiceVersion = 1.0.0)";
// Holds values that differ from the record's in every field, so a mix of both sources would show.
constexpr const char* kV1WithIdentityKeys = R"(
InstanceID = i-cfg
InstanceType = t3.micro
InstanceIP = 10.9.8.7
MeteredResourceZOK = res-m
ServiceType = BELLWIN
ServiceVersion = 1.0.0)";

// A value of 100% is one that the reader refuses when it is read. Where a case with it still
// succeeds, the key was not read, as with InstanceID beside a record or ClusterZOK beside a filled
// MeteredResourceZOK. In FaultyValueReadAfterLookup it must fail, and the expected warnings show
// that the lookup came before it. The last group spoils two things at once to fix the order:
// missing service keys, then the ZOK, then the version's keys, then the service type's name, then
// the feature's.
const BuilderCase kCases[] = {
    // Identity: the record when there is one, else the three keys, never a mix.
    {"V1FromRecordWithoutIdentityKeys", Identity::kRecord, kV1WithoutIdentityKeys,
     Outcome::kTemplate, kV1Record},
    {"IdentityKeysNotReadWithRecord", Identity::kRecord, R"(
InstanceID = 100%
InstanceType = t3.micro
InstanceIP = 10.9.8.7
MeteredResourceZOK = res-m
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kTemplate, kV1Record},
    {"V1FromKeysWithoutRecord", Identity::kNothing, kV1WithIdentityKeys, Outcome::kTemplate,
     kV1FromKeys},
    {"V1FromKeysAfterFailedLookup", Identity::kFailure, kV1WithIdentityKeys, Outcome::kTemplate,
     kV1FromKeys},
    {"V1FromKeysAfterForeignFailure", Identity::kForeignFailure, kV1WithIdentityKeys,
     Outcome::kTemplate, kV1FromKeys},
    {"EmptyIdentityKeysGiveEmptyInstance", Identity::kNothing, R"(
InstanceID =
InstanceType =
InstanceIP =
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK)",
     Outcome::kTemplate, kV2EmptyInstance},
    {"MissingInstanceIdAfterNoRecord", Identity::kNothing, kV1WithoutIdentityKeys,
     Outcome::kConfigurationError, "InstanceID"},
    {"MissingInstanceIdAfterFailedLookup", Identity::kFailure, kV1WithoutIdentityKeys,
     Outcome::kConfigurationError, "InstanceID"},
    {"FirstMissingIdentityKeyIsNamed", Identity::kNothing, R"(
InstanceID = i-cfg
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kConfigurationError, "InstanceType"},
    {"FaultyValueReadAfterLookup", Identity::kFailure, R"(
InstanceID = i-cfg
InstanceType = t3.micro
InstanceIP = 10.9.8.7
MeteredResourceZOK = 100%
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kConfigurationError, "MeteredResourceZOK"},

    // The ZOK value.
    {"MeteredResourceZokWinsAndClusterZokIsNotRead", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ClusterZOK = 100%
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kTemplate, kV1Record},
    {"ClusterZokWhenMeteredResourceZokEmpty", Identity::kRecord, R"(
MeteredResourceZOK =
ClusterZOK = res-c
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kTemplate, kV1ClusterZok},
    {"ClusterZokAloneInV2", Identity::kRecord, R"(
ClusterZOK = res-c
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK)",
     Outcome::kTemplate, kV2ClusterZok},
    {"NoZokKey", Identity::kRecord, R"(
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kIncorrectFormat, kZokMessage},
    {"BothZokKeysEmpty", Identity::kRecord, R"(
MeteredResourceZOK =
ClusterZOK =
ServiceType = BELLWIN
ServiceVersion = 1.0.0)",
     Outcome::kIncorrectFormat, kZokMessage},

    // The version decision.
    {"V2", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK)",
     Outcome::kTemplate, kV2},
    {"V3", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK
HostGroup = worker)",
     Outcome::kTemplate, kV3},
    {"HostGroupAlone", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ServiceType = ARBORIX
ServiceVersion = 2.4.1
HostGroup = worker)",
     Outcome::kIncorrectFormat, kV3Message},
    {"HostGroupWithTwoV2Keys", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
ServiceType = ARBORIX
ServiceVersion = 2.4.1
HostGroup = worker)",
     Outcome::kIncorrectFormat, kV3Message},
    {"EmptyHostGroupJudgedAsV2", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK
HostGroup =)",
     Outcome::kTemplate, kV2},
    {"OneV2Key", Identity::kRecord, R"(
MeteredResourceZOK = res-m
EnvironmentZOK = res-env
ServiceType = ARBORIX
ServiceVersion = 2.4.1)",
     Outcome::kIncorrectFormat, kV2Message},
    {"TwoV2KeysAndOneEmpty", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName =
ServiceType = ARBORIX
ServiceVersion = 2.4.1)",
     Outcome::kIncorrectFormat, kV2Message},

    // ServiceConfiguration: ignored in version 1, looked up in 2 and 3.
    {"UnknownFeatureIgnoredInV1", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ServiceType = BELLWIN
ServiceVersion = 1.0.0
ServiceConfiguration = spark)",
     Outcome::kTemplate, kV1Record},
    {"UnknownFeatureRefusedInV2", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = spark)",
     Outcome::kRefusedName,
     R"("spark" is not a value name of meteringevents.ServiceFeature.Value)"},
    {"UnknownFeatureRefusedInV3", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = SPARK 3
HostGroup = worker)",
     Outcome::kRefusedName,
     R"("SPARK 3" is not a value name of meteringevents.ServiceFeature.Value)"},
    {"EmptyFeatureInV2", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration =)",
     Outcome::kTemplate, kV2NoFeature},
    {"UnsetFeatureInV2", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = ARBORIX
ServiceVersion = 2.4.1
ServiceConfiguration = UNSET)",
     Outcome::kTemplate, kV2UnsetFeature},

    // ServiceType and ServiceVersion.
    {"LowerCaseServiceType", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ServiceType = bellwin
ServiceVersion = 1.0.0)",
     Outcome::kRefusedName, R"("bellwin" is not a value name of meteringevents.ServiceType.Value)"},
    {"ServiceTypeWithControls", Identity::kRecord,
     "\nMeteredResourceZOK = res-m\n"
     "ServiceType = BELL\x07WIN\x1b[0m\nServiceVersion = 1.0.0",
     Outcome::kRefusedName,
     R"("BELL\x07WIN\x1b[0m" is not a value name of meteringevents.ServiceType.Value)"},
    {"EmptyServiceType", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ServiceType =
ServiceVersion = 1.0.0)",
     Outcome::kRefusedName, R"("" is not a value name of meteringevents.ServiceType.Value)"},
    {"UnsetServiceType", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ServiceType = UNSET
ServiceVersion = 1.0.0)",
     Outcome::kTemplate, kV1UnsetServiceType},
    {"EmptyServiceVersion", Identity::kRecord, R"(
MeteredResourceZOK = res-m
ServiceType = BELLWIN
ServiceVersion =)",
     Outcome::kTemplate, kV1EmptyServiceVersion},

    // The order of failures when several apply.
    {"MissingServiceTypeBeforeMissingZok", Identity::kRecord, R"(
ServiceVersion = 1.0.0)",
     Outcome::kConfigurationError, "ServiceType"},
    {"MissingServiceVersionBeforeMissingZok", Identity::kRecord, R"(
ServiceType = BELLWIN)",
     Outcome::kConfigurationError, "ServiceVersion"},
    {"MissingZokBeforeV3Inconsistency", Identity::kRecord, R"(
ServiceType = ARBORIX
ServiceVersion = 2.4.1
HostGroup = worker)",
     Outcome::kIncorrectFormat, kZokMessage},
    {"V2InconsistencyBeforeUnknownServiceType", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
ServiceType = arborix
ServiceVersion = 2.4.1)",
     Outcome::kIncorrectFormat, kV2Message},
    {"UnknownServiceTypeBeforeUnknownFeature", Identity::kRecord, R"(
MeteredResourceZOK = res-m
CreatorZOK = res-user
EnvironmentZOK = res-env
MeteredResourceName = demo
ServiceType = arborix
ServiceVersion = 2.4.1
ServiceConfiguration = spark)",
     Outcome::kRefusedName, R"("arborix" is not a value name of meteringevents.ServiceType.Value)"},
};

// Used on both sides of a comparison that ignores case. The cast to unsigned char is needed
// because std::tolower is undefined for negative values other than EOF.
std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads an [Event] section from a file and catches the diagnostics channel.
class EventBuilderTest : public ::testing::TestWithParam<BuilderCase> {
 protected:
  void SetUp() override {
    // A file without a name that vanishes when closed, so no case can read the warnings of
    // another.
    diagnostics_ = std::tmpfile();
    // Must come before fileno(), which needs an open file. A failure here skips the test's body
    // but not TearDown().
    ASSERT_NE(diagnostics_, nullptr);
    streams::DiagnosticsChannel::redirect_for_testing(fileno(diagnostics_));
  }

  void TearDown() override {
    // The channel is turned away from the file before the file is closed; otherwise later messages
    // would go to a closed descriptor or to whatever reuses its number.
    streams::DiagnosticsChannel::redirect_for_testing(-1);
    // Null when SetUp() could not make the file.
    if (diagnostics_ != nullptr) std::fclose(diagnostics_);
  }

  // Returns everything written since SetUp(). The channel is flushed first, since a message it
  // still held back would be missing from the text.
  std::string diagnostics() {
    streams::DiagnosticsChannel::flush();
    std::string text;
    // The channel writes through the same open file, so its writes have moved the common position
    // to the end; reading has to go back to the start.
    std::rewind(diagnostics_);
    // `c` is an int so that EOF stays distinct from a byte of value 255.
    for (int c = std::fgetc(diagnostics_); c != EOF; c = std::fgetc(diagnostics_))
      text.push_back(char(c));
    return text;
  }

  // Passes the section through a real file. The case's name in the path keeps cases apart when
  // several run at the same time.
  void load(const std::string& event_section) {
    const std::string path = ::testing::TempDir() + "event_builder_" + GetParam().name + ".ini";
    // The stream is a temporary: it is destroyed, and the file written out and closed, at the end
    // of this statement, before read() opens it.
    std::ofstream(path) << "[Event]" << event_section << "\n";
    // Returns from load() alone; the caller has to check for the failure itself.
    ASSERT_TRUE(configuration_.read(path));
  }

  config::Configuration configuration_;
  std::FILE* diagnostics_ = nullptr;
};

// Runs one case: the builder either returns a template or throws, and each way out first checks
// that it is the one the case expects. A case that expects a failure therefore cannot pass by
// being built, nor the reverse.
TEST_P(EventBuilderTest, BuildsTemplateOrRefuses) {
  const BuilderCase& c = GetParam();
  // Ends the test when load() failed, which its own assertion cannot do from inside the helper.
  ASSERT_NO_FATAL_FAILURE(load(c.event_section));
  // Stands outside the try block: making the section must not throw even when keys are missing or
  // faulty. Those errors have to come later, when the builder reads a value, or the order of
  // failures could not be tested.
  const settings::EventSection event_params =
      settings::ConfigurationReading(configuration_).event_section();

  try {
    // The lookup's own failures must not come out here. The int of kForeignFailure would match no
    // handler below and fail the test.
    meteringevents::MeteringEvent event =
        EventBuilder::_create_heartbeat_event_from_params(event_params, lookup_for(c.identity));
    // Comes first because `text` is a template only for this outcome; parsing an error message as
    // one would hide the real difference.
    ASSERT_EQ(c.outcome, Outcome::kTemplate) << "built instead of failing with: " << c.text;
    meteringevents::MeteringEvent expected;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &expected)) << c.text;
    google::protobuf::util::MessageDifferencer differencer;
    std::string differences;
    // Has to be set before Compare(), which fills the string while it compares.
    differencer.ReportDifferencesToString(&differences);
    EXPECT_TRUE(differencer.Compare(expected, event)) << differences;
  } catch (const IncorrectFormatException& error) {
    // The message is compared only once the kind of failure is known to be right; otherwise
    // error.what() tells what was thrown instead.
    ASSERT_EQ(c.outcome, Outcome::kIncorrectFormat) << error.what();
    EXPECT_EQ(error.what(), std::string(c.text));
  } catch (const config::ConfigurationError& error) {
    // A refused name is a ConfigurationError too, so the case, not the exception type, selects the
    // check. Its message is compared whole, because control characters must show there as \x07 and
    // the like.
    if (c.outcome == Outcome::kRefusedName) {
      EXPECT_EQ(error.what(), std::string(c.text));
    } else {
      ASSERT_EQ(c.outcome, Outcome::kConfigurationError) << error.what();
      // Only the key's name is looked for, in lower case on both sides, so the rest of the
      // reader's wording and its spelling of the key may vary.
      EXPECT_THAT(lower_case(error.what()), ::testing::HasSubstr(lower_case(c.text)));
    }
  }
  // Checked after a refusal as well as after a success: the warnings about the lookup must be out
  // even when a later key ends the build.
  EXPECT_EQ(diagnostics(), expected_warnings(c.identity));
}

INSTANTIATE_TEST_SUITE_P(EventSections, EventBuilderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BuilderCase>& case_info) {
                           // Replaces the running number in the test's name, so one case can be
                           // picked by its name in a filter.
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace metering_heartbeat::builder
