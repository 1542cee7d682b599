/*
 * Pins down how a heartbeat path is judged against a list of writable folders: no value when the
 * path lies below one of them, a warning text otherwise. The first test runs a table of paths
 * against two folders and looks only at whether a warning came. The second takes one refused path
 * and looks at what the warning says. Both call the same static function with a folder list of
 * their own, so neither depends on an installed unit.
 */
#include "app/configuration_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace metering_heartbeat::app {
namespace {

using ::testing::HasSubstr;

// Whether --validate warns that the service's sandbox would refuse the
// heartbeat file; relative paths count from the unit's working directory, /.
TEST(SandboxWarningTest, OnlyAPathInsideAWritableFolderPasses) {
  // One folder is written without and one with a trailing slash; both must match by whole
  // components, so /srv/beats/heartbeat.json passes and /srv/beatsx/heartbeat.json does not.
  constexpr std::array<std::string_view, 2> kWritable{"/var/log/metering-heartbeat", "/srv/beats/"};
  const struct {
    const char* path;
    bool warned;
  } cases[] = {
      {"/var/log/metering-heartbeat/heartbeat.json", false},
      {"/var/log/metering-heartbeat/sub/heartbeat.json", false},
      {"/var/log/metering-heartbeat//./heartbeat.json", false},
      {"/srv/beats/heartbeat.json", false},
      {"var/log/metering-heartbeat/heartbeat.json", false},
      {"/var/log/metering-heartbeat", true},
      {"/var/log/metering-heartbeat/", true},
      {"/var/log/metering-heartbeat-old/heartbeat.json", true},
      {"/var/log/metering-heartbeat/../heartbeat.json", true},
      {"/var/log/heartbeat.json", true},
      {"/tmp/heartbeat.json", true},
      {"heartbeat.json", true},
      {"/srv/beatsx/heartbeat.json", true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    EXPECT_EQ(ConfigurationCheck::sandbox_warning(test_case.path, kWritable).has_value(),
              test_case.warned);
  }
}

TEST(SandboxWarningTest, NamesThePathTheFoldersAndTheWayToWidenThem) {
  constexpr std::array<std::string_view, 1> kWritable{"/var/log/metering-heartbeat"};
  // The `..` is resolved before the text is made: /srv/../opt/heartbeat.json is named as
  // /opt/heartbeat.json.
  const std::optional<std::string> warning =
      ConfigurationCheck::sandbox_warning("/srv/../opt/heartbeat.json", kWritable);
  // Ends the test on an empty optional, which the lines below would dereference.
  ASSERT_TRUE(warning.has_value());
  EXPECT_THAT(*warning, HasSubstr("Path /opt/heartbeat.json is outside"));
  EXPECT_THAT(*warning, HasSubstr("ReadWritePaths=/var/log/metering-heartbeat"));
  EXPECT_THAT(*warning, HasSubstr("Read-only file system"));
  EXPECT_THAT(*warning, HasSubstr("systemctl edit metering-heartbeat"));
}

}  // namespace
}  // namespace metering_heartbeat::app
