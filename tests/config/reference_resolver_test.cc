/*
 * Checks how ReferenceResolver::resolve expands %(name)s and %% in a value, and what its
 * ConfigurationError says about a faulty reference. Both tests go through the local resolve(),
 * which fixes the section and key named in messages and looks names up in kKeys.
 */
#include "config/reference_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/configuration_error.h"

namespace metering_heartbeat::config {
namespace {

// The keys of one section, already folded, as the resolver looks them up.
const std::map<std::string, std::string, std::less<>> kKeys = {
    {"zone", "eu"},       {"host", "hb-%(zone)s"}, {"url", "http://%(host)s/%(zone)s"},
    {"loop", "%(loop)s"}, {"bad", "50%"},
};

std::string resolve(const std::string& value) {
  return ReferenceResolver::resolve("Event", "Key", value, [](std::string_view folded) {
    // A null pointer is how the lookup reports an absent key. The pointers it returns stay valid
    // because kKeys is constant and outlives the calls.
    auto found = kKeys.find(folded);
    return found == kKeys.end() ? nullptr : &found->second;
  });
}

TEST(ReferenceResolverTest, ReplacesReferencesAndDoublePercents) {
  static const struct {
    const char* value;
    const char* expected;
  } kCases[] = {
      {"no reference", "no reference"}, {"%(zone)s", "eu"}, {"%(ZONE)s-%(Zone)s", "eu-eu"},
      {"%(url)s", "http://hb-eu/eu"},   {"100%%", "100%"},  {"%%(zone)s", "%(zone)s"},
  };
  for (const auto& c : kCases) EXPECT_EQ(resolve(c.value), c.expected) << c.value;
}

// A fault inside a looked-up value is blamed on the key that holds it, so %(bad)s names 'bad' and
// not 'Key'. A key that refers to itself must end in an error too.
TEST(ReferenceResolverTest, FaultsNameTheKeySectionAndReference) {
  using ::testing::HasSubstr;
  static const struct {
    const char* value;
    const char* message;
  } kCases[] = {
      {"50%",
       "faulty reference '%' in key 'Key' of section [Event]: a percent sign must be "
       "followed by '%' or '(name)s'"},
      {"%(zone)", "faulty reference '%(zone)'"},
      {"%()s", "faulty reference '%()s'"},
      {"%(absent)s",
       "faulty reference '%(absent)s' in key 'Key' of section [Event]: there is "
       "no such key"},
      {"%(bad)s", "faulty reference '%' in key 'bad'"},
      {"%(loop)s", "values in a row hold references (is there a loop?)"},
  };
  for (const auto& c : kCases) {
    try {
      resolve(c.value);
      ADD_FAILURE() << c.value << " resolved";
    } catch (const ConfigurationError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.value;
    }
  }
}

}  // namespace
}  // namespace metering_heartbeat::config
