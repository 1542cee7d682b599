// The stages of the configuration's reading: which keys each stage reads, in
// which order (the first faulty one is the one reported), and the typed value
// it makes. The wording of the faults is configuration_test's; a case here
// names the key or section that its fault must name.
#include "settings/configuration_reading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>

#include "config/configuration.h"
#include "config/configuration_error.h"
#include "support/temporary_directory.h"

namespace metering_heartbeat::settings {
namespace {

using ::testing::HasSubstr;

// A whole [Event] section of version 3, for the cases that change one key.
constexpr const char* kFullEvent =
    "[Event]\nInstanceID = i-1\nInstanceType = m5.large\nInstanceIP = 10.0.0.1\n"
    "MeteredResourceZOK = zok-m\nClusterZOK = zok-c\nServiceType = ARBORIX\n"
    "ServiceVersion = 7.2\nCreatorZOK = zok-cr\nEnvironmentZOK = zok-en\n"
    "MeteredResourceName = resource\nServiceConfiguration = UNSET\nHostGroup = workers\n";

// One configuration text and what one stage must make of it. With `fault_names` null the rendered
// value must equal `expected`; otherwise the stage must throw a ConfigurationError whose text
// contains `fault_names`.
struct StageCase {
  const char* name;
  std::string ini;
  // Reads one stage and renders its value as text.
  std::function<std::string(const ConfigurationReading&)> stage;
  std::string expected;  // the rendered value; unused when `fault_names` is set
  const char* fault_names = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const StageCase& stage_case, std::ostream* out) { *out << stage_case.name; }

// Joins path, size limit and backup count with spaces, as in "hb.json 5120 2", whatever order the
// keys have in the file.
std::string file_settings(const ConfigurationReading& reading) {
  const output::HeartbeatFileSettings settings = reading.heartbeat_file();
  return settings.path + " " + std::to_string(settings.max_bytes) + " " +
         std::to_string(settings.backup_count);
}

// The bars keep empty values visible: three empty ones give "||", which differs from a fault over
// a missing key.
std::string identity(const ConfigurationReading& reading) {
  const instancemetadata::InstanceMetadata identity = reading.event_section().identity();
  return identity.instance_id + "|" + identity.instance_type + "|" + identity.instance_ip;
}

// A dash means not given, so it can be told from an empty string. In "-|SPARK||-|-|-|-|-" the ZOK
// is absent, while the service version is present but empty.
std::string shown(const std::optional<std::string>& value) { return value.value_or("-"); }

// The first field shows which ZOK was chosen: zok-m from MeteredResourceZOK, or zok-c from
// ClusterZOK when the former is empty. The order of the fields here is just the rendering's; the
// order of reading is shown by the cases that expect a fault.
std::string event_keys(const ConfigurationReading& reading) {
  const EventKeys keys = reading.event_section().keys();
  return shown(keys.zok) + "|" + keys.service.type + "|" + keys.service.version + "|" +
         shown(keys.creator_zok) + "|" + shown(keys.environment_zok) + "|" +
         shown(keys.metered_resource_name) + "|" + shown(keys.service.configuration) + "|" +
         shown(keys.host_group);
}

// std::to_string writes six decimals, hence "0.250000" for a period of 0.25.
std::string period(const ConfigurationReading& reading) {
  return std::to_string(reading.period().seconds());
}

// kFullEvent with `by` in place of `replaced`.
std::string with_event(const std::string& replaced, const std::string& by) {
  std::string ini = kFullEvent;
  // `replaced` must occur in kFullEvent: otherwise find() returns npos and replace() throws
  // std::out_of_range.
  ini.replace(ini.find(replaced), replaced.size(), by);
  return ini;
}

// kFullEvent with a faulty reference as the value of each of `keys`.
std::string with_faulty(std::initializer_list<std::string> keys) {
  std::string ini = kFullEvent;
  for (const std::string& key : keys) {
    // The search includes the line feed so that a key matches at the start of its line and not
    // inside a longer name. The 4 counts that line feed and " = ": for HostGroup the value starts
    // 1 + 9 + 3 = 13 characters after the match.
    const size_t value = ini.find("\n" + key + " = ") + key.size() + 4;
    // The reference names an option that does not exist, which is a fault only once the key's
    // value is read. A key that a stage leaves alone can therefore hold it without harm, which is
    // how the unread cases work.
    ini.replace(value, ini.find('\n', value) - value, "%(nowhere)s");
  }
  return ini;
}

// Cases about order spoil or omit several keys at once and expect the fault to name the one read
// first. FileSettingsMaxBytesBeforeBackupCount, for example, leaves out both keys and expects
// 'MaxBytes'. When a stage gains a key or reads in another order, the matching cases have to
// change with it.
const StageCase kCases[] = {
    {"FileSettingsInOrder", "[Output]\nBackupCount = 2\nMaxBytes = 5120\nPath = hb.json\n",
     file_settings, "hb.json 5120 2"},
    {"FileSettingsPathFirst", "[Output]\nMaxBytes = x\n", file_settings, "", "'Path'"},
    {"FileSettingsMaxBytesBeforeBackupCount", "[Output]\nPath = hb.json\n", file_settings, "",
     "'MaxBytes'"},
    {"FileSettingsWithoutOutput", "[Event]\n", file_settings, "", "[Output]"},
    {"PathAlone", "[Output]\nPath = hb.json\nMaxBytes = x\n",
     [](const ConfigurationReading& reading) { return reading.heartbeat_path(); }, "hb.json"},
    {"PeriodAnyCase", "[Output]\nPERIOD = 0.25\n", period, "0.250000"},
    {"PeriodMissing", "[Output]\nPath = hb.json\n", period, "", "'period'"},
    {"PeriodNotANumber", "[Output]\nPeriod = 1 min\n", period, "", "'1 min'"},
    {"EventSectionMissing", "[Output]\n",
     [](const ConfigurationReading& reading) {
       reading.event_section();
       return std::string("taken");
     },
     "", "[Event]"},
    {"Identity", kFullEvent, identity, "i-1|m5.large|10.0.0.1"},
    {"IdentityEmptyValues", "[Event]\nInstanceID =\nInstanceType =\nInstanceIP =\n", identity,
     "||"},
    {"IdentityTypeBeforeIp", "[Event]\nInstanceID = i-1\n", identity, "", "'InstanceType'"},
    {"IdentityFromDefaults",
     "[DEFAULT]\nInstanceIP = 10.0.0.9\n[Event]\nInstanceID = i\nInstanceType = t\n", identity,
     "i|t|10.0.0.9"},
    {"KeysAll", kFullEvent, event_keys, "zok-m|ARBORIX|7.2|zok-cr|zok-en|resource|UNSET|workers"},
    {"KeysClusterZokUnreadWhenMeteredResourceZokGiven", with_faulty({"ClusterZOK"}), event_keys,
     "zok-m|ARBORIX|7.2|zok-cr|zok-en|resource|UNSET|workers"},
    {"KeysClusterZokForAnEmptyMeteredResourceZok",
     with_event("MeteredResourceZOK = zok-m", "MeteredResourceZOK ="), event_keys,
     "zok-c|ARBORIX|7.2|zok-cr|zok-en|resource|UNSET|workers"},
    {"KeysEmptyOptionalsAreNotGiven",
     "[Event]\nMeteredResourceZOK =\nClusterZOK =\nServiceType = SPARK\nServiceVersion =\n"
     "CreatorZOK =\nEnvironmentZOK =\nMeteredResourceName =\nServiceConfiguration =\nHostGroup =\n",
     event_keys, "-|SPARK||-|-|-|-|-"},
    {"KeysIdentityUnread", with_faulty({"InstanceID", "InstanceType", "InstanceIP"}), event_keys,
     "zok-m|ARBORIX|7.2|zok-cr|zok-en|resource|UNSET|workers"},
    {"KeysZokFirst", with_faulty({"MeteredResourceZOK", "ServiceType", "HostGroup"}), event_keys,
     "", "'MeteredResourceZOK'"},
    {"KeysServiceTypeBeforeServiceVersion", "[Event]\nClusterZOK = z\n", event_keys, "",
     "'ServiceType'"},
    {"KeysServiceVersionBeforeOptionals",
     with_event("ServiceVersion = 7.2\nCreatorZOK = zok-cr", "CreatorZOK = %(nowhere)s"),
     event_keys, "", "'ServiceVersion'"},
    {"KeysCreatorZokBeforeEnvironmentZok", with_faulty({"CreatorZOK", "EnvironmentZOK"}),
     event_keys, "", "'CreatorZOK'"},
    {"KeysMeteredResourceNameBeforeServiceConfiguration",
     with_faulty({"MeteredResourceName", "ServiceConfiguration", "HostGroup"}), event_keys, "",
     "'MeteredResourceName'"},
    {"KeysServiceConfigurationBeforeHostGroup", with_faulty({"ServiceConfiguration", "HostGroup"}),
     event_keys, "", "'ServiceConfiguration'"},
    {"KeysHostGroupLast", with_faulty({"HostGroup"}), event_keys, "", "'HostGroup'"},
};

class ConfigurationReadingTest : public ::testing::TestWithParam<StageCase> {
 protected:
  // GoogleTest makes a new fixture for each case, so each one writes its heartbeat.ini into a
  // directory of its own.
  testsupport::TemporaryDirectory directory_;
};

TEST_P(ConfigurationReadingTest, ReadsItsKeysInOrder) {
  const StageCase& c = GetParam();
  config::Configuration configuration;
  // Must succeed for the faulty cases too: the expected fault belongs to the stage, and an
  // exception thrown here is outside the try block and fails the test.
  ASSERT_TRUE(configuration.read(directory_.write("heartbeat.ini", c.ini)));
  const ConfigurationReading reading(configuration);
  if (c.fault_names == nullptr) {
    EXPECT_EQ(c.stage(reading), c.expected);
    return;
  }
  try {
    const std::string value = c.stage(reading);
    // Reached when the stage returned without a fault; the value it made goes into the message. An
    // exception of another type is not caught below and fails the test as well.
    ADD_FAILURE() << "read " << value << " instead of a fault naming " << c.fault_names;
  } catch (const config::ConfigurationError& fault) {
    // The quotes in values such as "'Path'" are part of the search, so a longer key that merely
    // contains the name does not match.
    EXPECT_THAT(fault.what(), HasSubstr(c.fault_names));
  }
}

// Uses the case names as test name suffixes, so they must be unique and without spaces or dashes,
// as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Stages, ConfigurationReadingTest, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace metering_heartbeat::settings
