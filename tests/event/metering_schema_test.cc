/*
 * Compares the descriptors of the compiled schema with tables written out by hand, so that an edit
 * of the schema that changes a name, number, type, label or order fails here. The tables hold
 * fields by number and enumeration values by declared position, and separate tests cover the
 * declaration order of the event and its oneof. The last test fills a sample event and checks
 * which fields reflection lists as set, and in what order.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meteringevents.pb.h"
#include "support/sample_events.h"

namespace metering_heartbeat::event {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The descriptor belongs to the generated pool, which lives as long as the program, so the
// reference stays valid.
const FileDescriptor& schema_file() { return *meteringevents::MeteringEvent::descriptor()->file(); }

// A field's type as the schema's tables name it: a scalar type, an
// enumeration by full name, or a message of the package by its name.
std::string type_of(const FieldDescriptor& field) {
  // An enumeration needs its full name because every one in the schema is called Value inside its
  // wrapper message; the short name could not tell Platform from StorageType. Message names are
  // unique within the package, so "Instance" is enough.
  if (field.message_type() != nullptr) return field.message_type()->name();
  if (field.enum_type() != nullptr) return field.enum_type()->full_name();
  // Reached by scalar fields alone, for which this is the keyword of the schema language, such as
  // "uint64".
  return field.type_name();
}

constexpr bool kRepeated = true;
constexpr bool kSingular = false;

struct ExpectedField {
  int number;
  const char* name;
  // In the spelling that type_of returns, since the two are compared as strings.
  std::string type;
  bool repeated;
};

struct ExpectedMessage {
  const char* name;
  std::vector<ExpectedField> fields;  // in ascending number
};

// These constants must stay above kMessages, which copies them: within one source file such
// objects are initialized in the order of their definition, and a table placed before them would
// read strings not yet constructed.
const std::string kServiceType = "meteringevents.ServiceType.Value";
const std::string kServiceFeature = "meteringevents.ServiceFeature.Value";
const std::string kPlatform = "meteringevents.Platform.Value";
const std::string kStorageType = "meteringevents.StorageType.Value";

// Every message of the file, in declaration order.
const ExpectedMessage kMessages[] = {
    {"ServiceType", {}},
    {"ServiceFeature", {}},
    {"ServiceConfiguration", {{1, "serviceFeature", kServiceFeature, kSingular}}},
    {"Platform", {}},
    {"MeteringEvent",
     {{1, "id", "string", kSingular},
      {2, "timestamp", "uint64", kSingular},
      {3, "version", "int32", kSingular},
      {4, "serviceType", kServiceType, kSingular},
      {5, "serviceVersion", "string", kSingular},
      {6, "workloadZok", "string", kSingular},
      {7, "clusterInstanceHeartbeat", "ClusterInstanceHeartbeat", kSingular},
      {8, "user", "User", kSingular},
      {9, "serviceConfiguration", "ServiceConfiguration", kSingular},
      {10, "computeResourceHeartbeat", "ComputeResourceHeartbeat", kSingular},
      {11, "tovoHeartbeat", "TovoHeartbeat", kSingular},
      {12, "storageHeartbeat", "StorageHeartbeat", kSingular}}},
    {"MeteringEvents", {{1, "events", "MeteringEvent", kRepeated}}},
    {"ClusterInstanceHeartbeat",
     {{1, "clusterZok", "string", kSingular},
      {2, "instances", "Instance", kRepeated},
      {3, "meteredResourceMetadata", "MeteredResourceMetadata", kSingular}}},
    {"ComputeResourceHeartbeat",
     {{1, "computeResources", "ComputeResource", kRepeated},
      {2, "meteredResourceMetadata", "MeteredResourceMetadata", kSingular}}},
    {"User",
     {{1, "clusterZok", "string", kSingular},
      {2, "userId", "string", kRepeated},
      {3, "meteredResourceMetadata", "MeteredResourceMetadata", kSingular}}},
    {"TovoHeartbeat",
     {{1, "tovoInvocations", "TovoInvocation", kRepeated},
      {2, "meteredResourceMetadata", "MeteredResourceMetadataLite", kSingular}}},
    {"StorageHeartbeat",
     {{1, "storages", "Storage", kRepeated},
      {2, "meteredResourceMetadata", "MeteredResourceMetadata", kSingular}}},
    {"Storage",
     {{1, "type", kStorageType, kSingular},
      {2, "id", "string", kSingular},
      {3, "sizeInMB", "double", kSingular},
      {4, "description", "string", kSingular}}},
    {"StorageType", {}},
    {"AdditionalMetadata", {{1, "hostGroup", "string", kSingular}}},
    {"Instance",
     {{1, "id", "string", kSingular},
      {2, "type", "string", kSingular},
      {3, "ipAddress", "string", kSingular},
      {4, "additionalMetadata", "AdditionalMetadata", kSingular}}},
    {"ComputeResource",
     {{1, "id", "string", kSingular},
      {2, "numCores", "double", kSingular},
      {3, "gbMem", "double", kSingular}}},
    {"TovoInvocation",
     {{1, "id", "string", kSingular},
      {2, "count", "int32", kSingular},
      {3, "billedInvocations", "int32", kSingular},
      {4, "startTimestamp", "uint64", kSingular},
      {5, "endTimestamp", "uint64", kSingular}}},
    {"MeteredResourceMetadata",
     {{1, "zok", "string", kSingular},
      {2, "name", "string", kSingular},
      {3, "creatorZok", "string", kSingular},
      {4, "environmentZok", "string", kSingular}}},
    {"MeteredResourceMetadataLite",
     {{1, "zok", "string", kSingular},
      {2, "name", "string", kSingular},
      {3, "platform", kPlatform, kSingular},
      {4, "creatorZok", "string", kSingular}}},
};

TEST(MeteringSchemaTest, FileHoldsOnlyTheMessages) {
  const FileDescriptor& file = schema_file();
  EXPECT_EQ(file.name(), "meteringevents.proto");
  EXPECT_EQ(file.package(), "meteringevents");
  EXPECT_EQ(file.syntax(), FileDescriptor::SYNTAX_PROTO3);
  // No imports, so the schema stands on its own and the tables below can describe all of it.
  EXPECT_EQ(file.dependency_count(), 0);
  EXPECT_EQ(file.service_count(), 0);
  EXPECT_EQ(file.extension_count(), 0);
  // The enumerations sit inside wrapper messages because their values belong to the enclosing
  // scope: several UNSET values directly in the package would clash.
  EXPECT_EQ(file.enum_type_count(), 0);
  // ASSERT rather than EXPECT, because the loop indexes kMessages by the file's own count.
  ASSERT_EQ(file.message_type_count(), static_cast<int>(std::size(kMessages)));
  for (int i = 0; i < file.message_type_count(); ++i) {
    EXPECT_EQ(file.message_type(i)->full_name(), std::string("meteringevents.") + kMessages[i].name)
        << "message " << i;
  }
}

TEST(MeteringSchemaTest, EveryFieldHasItsNameNumberTypeAndLabel) {
  for (const ExpectedMessage& message_expected : kMessages) {
    const Descriptor* message = schema_file().FindMessageTypeByName(message_expected.name);
    ASSERT_NE(message, nullptr) << message_expected.name;
    // With the equal count, finding every expected number below proves that the message has no
    // further field.
    EXPECT_EQ(message->field_count(), static_cast<int>(message_expected.fields.size()))
        << message_expected.name;
    // Also rules out map fields, which the compiler turns into nested entry types.
    EXPECT_EQ(message->nested_type_count(), 0) << message_expected.name;
    for (const ExpectedField& expected : message_expected.fields) {
      const std::string where = std::string(message_expected.name) + "." + expected.name;
      // Looked up by number, the identity of a field in the binary format, so that a renamed field
      // is reported as a wrong name and not as a missing field.
      const FieldDescriptor* field = message->FindFieldByNumber(expected.number);
      ASSERT_NE(field, nullptr) << where;
      EXPECT_EQ(field->name(), expected.name) << where;
      // The JSON name must equal the declared one. A name in snake_case would fail, as its default
      // JSON name is in camel case.
      EXPECT_EQ(field->json_name(), expected.name) << where;
      EXPECT_EQ(type_of(*field), expected.type) << where;
      EXPECT_EQ(field->is_repeated(), expected.repeated) << where;
      // Only message fields may track presence. A scalar marked optional or placed in a oneof
      // would be written even with its default value, and fails here.
      EXPECT_FALSE(field->has_presence() && field->message_type() == nullptr) << where;
      EXPECT_FALSE(field->has_default_value()) << where;
      // Options with no bytes mean that none is set, such as packed or deprecated.
      EXPECT_EQ(field->options().ByteSizeLong(), 0u) << where;
      // The payload has the numbers 7, 8, 10, 11 and 12; number 9 between them is the service
      // configuration, an ordinary field.
      const bool in_payload = std::string(message_expected.name) == "MeteringEvent" &&
                              expected.number >= 7 && expected.number != 9;
      // The real oneof leaves out the hidden one that the compiler makes for an optional field.
      EXPECT_EQ(field->real_containing_oneof() != nullptr, in_payload) << where;
    }
  }
}

TEST(MeteringSchemaTest, EventDeclaresConfigurationBeforeWorkloadAndPayloadAsOneof) {
  const Descriptor& event = *meteringevents::MeteringEvent::descriptor();
  // Declaration order differs from number order in one place: serviceConfiguration, number 9,
  // comes before workloadZok, number 6. Code that walks field(i) sees this order, while ListFields
  // goes by number.
  const std::vector<std::string> declared = {"id",
                                             "timestamp",
                                             "version",
                                             "serviceType",
                                             "serviceVersion",
                                             "serviceConfiguration",
                                             "workloadZok",
                                             "clusterInstanceHeartbeat",
                                             "user",
                                             "computeResourceHeartbeat",
                                             "tovoHeartbeat",
                                             "storageHeartbeat"};
  // Guards the indexing of declared in this loop and in the one over the payload.
  ASSERT_EQ(event.field_count(), static_cast<int>(declared.size()));
  for (int i = 0; i < event.field_count(); ++i) {
    EXPECT_EQ(event.field(i)->name(), declared[i]) << "declared " << i;
  }
  // Counts hidden oneofs as well, so an optional field in the event would fail here too.
  ASSERT_EQ(event.oneof_decl_count(), 1);
  const auto& payload = *event.oneof_decl(0);
  EXPECT_EQ(payload.name(), "payload");
  ASSERT_EQ(payload.field_count(), 5);
  for (int i = 0; i < payload.field_count(); ++i) {
    // The payload members are the last five names declared, so member i is declared[7 + i]: 0 is
    // clusterInstanceHeartbeat and 4 is storageHeartbeat.
    EXPECT_EQ(payload.field(i)->name(), declared[7 + i]) << "payload " << i;
  }
}

TEST(MeteringSchemaTest, EveryEnumerationHasItsValues) {
  const struct {
    const char* wrapper;
    // In declaration order, as the values are compared by position; moving a value in the schema
    // fails even if its number stays.
    std::vector<std::pair<std::string, int>> values;
  } cases[] = {
      {"ServiceType",
       {{"UNSET", 0},
        {"ARBORIX", 1},
        {"BELLWIN", 2},
        {"CORVASH", 3},
        {"TUNMERE", 4},
        {"ESKAVEL", 5},
        {"GRENWISP", 6},
        {"ENVIRONMENT", 7}}},
      {"ServiceFeature",
       {{"UNSET", 0},
        {"NIFI", 1},
        {"IMPALA", 2},
        {"HIVE", 3},
        {"DRUID", 4},
        {"KAFKA", 5},
        {"FLINK", 6},
        {"SPARK", 7},
        {"SPARK3", 8},
        {"KUDU", 9},
        {"SOLR", 10},
        {"HBASE", 11},
        {"JEX", 12},
        {"OBJECT_STORAGE", 13},
        {"FILE_STORAGE", 14},
        {"LOW_LATENCY_STORAGE", 15}}},
      {"Platform", {{"UNSET", 0}, {"AWS", 1}, {"AZURE", 2}, {"GCP", 3}}},
      {"StorageType", {{"UNSET", 0}, {"S3", 1}, {"EFS", 2}, {"EBS", 3}}},
  };
  for (const auto& c : cases) {
    const Descriptor* wrapper = schema_file().FindMessageTypeByName(c.wrapper);
    ASSERT_NE(wrapper, nullptr) << c.wrapper;
    // The wrapper exists for its enumeration alone and must carry no data.
    EXPECT_EQ(wrapper->field_count(), 0) << c.wrapper;
    ASSERT_EQ(wrapper->enum_type_count(), 1) << c.wrapper;
    const auto& enumeration = *wrapper->enum_type(0);
    EXPECT_EQ(enumeration.full_name(), "meteringevents." + std::string(c.wrapper) + ".Value");
    // Must hold before the loop, which reads c.values at the positions of the enumeration.
    ASSERT_EQ(enumeration.value_count(), static_cast<int>(c.values.size())) << c.wrapper;
    for (int i = 0; i < enumeration.value_count(); ++i) {
      EXPECT_EQ(enumeration.value(i)->name(), c.values[i].first) << c.wrapper << " " << i;
      EXPECT_EQ(enumeration.value(i)->number(), c.values[i].second) << c.wrapper << " " << i;
    }
  }
}

TEST(MeteringSchemaTest, EnumerationNamesAreCaseSensitive) {
  const auto& feature = *meteringevents::ServiceFeature::Value_descriptor();
  EXPECT_EQ(feature.FindValueByName("UNSET")->number(), 0);
  EXPECT_EQ(feature.FindValueByName("SPARK")->number(), 7);
  // The lookup is exact, so text in another case has to be converted by the caller or be treated
  // as unknown.
  EXPECT_EQ(feature.FindValueByName("spark"), nullptr);
}

// ListFields gives the fields that count as set, sorted by number: messages by presence, plain
// scalars when they differ from their default, repeated fields when they have an element.
std::vector<std::string> set_field_names(const google::protobuf::Message& message) {
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  std::vector<std::string> names;
  for (const auto* field : fields) names.push_back(field->name());
  return names;
}

TEST(MeteringSchemaTest, SetFieldsFollowProto3PresenceInNumberOrder) {
  meteringevents::MeteringEvent event = testsupport::sample_event_version2();
  // workloadZok is missing because the sample leaves it empty, and serviceConfiguration comes last
  // by its number 9 although it is declared earlier.
  EXPECT_EQ(set_field_names(event),
            (std::vector<std::string>{"id", "timestamp", "version", "serviceType", "serviceVersion",
                                      "clusterInstanceHeartbeat", "serviceConfiguration"}));

  // The empty text and UNSET are defaults, so both fields vanish from the list as if they had
  // never been set.
  event.set_serviceversion("");
  event.set_servicetype(meteringevents::ServiceType::UNSET);
  // Copying an empty message clears the content but not the presence, so serviceConfiguration
  // stays in the list.
  event.mutable_serviceconfiguration()->CopyFrom(meteringevents::ServiceConfiguration());
  // Setting another member of the oneof removes clusterInstanceHeartbeat; user has number 8 and so
  // comes before serviceConfiguration.
  event.mutable_user()->set_clusterzok("c");
  EXPECT_EQ(set_field_names(event), (std::vector<std::string>{"id", "timestamp", "version", "user",
                                                              "serviceConfiguration"}));
}

}  // namespace
}  // namespace metering_heartbeat::event
