/*
 * Pins the exact text of render_event_line, spaces included, where a parser would accept many
 * spellings. Most cases start from a sample event or a small message, change or set a few fields
 * and compare the whole line with the expected one. Together they cover which fields are written
 * and in what order, the layout of nested objects and arrays, the escaping of texts, the forms of
 * numbers, and the exception for a message of a foreign type.
 */
#include "event/event_line.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "meteringevents.pb.h"
#include "support/sample_events.h"

namespace metering_heartbeat::event {
namespace {

using meteringevents::MeteringEvent;
using namespace std::string_literals;

// Bytes from 0x80 up fail on either signedness of char: as negative values they are below 0x20, as
// positive ones above 0x7e. A line feed fails too, so a passing text is a single line.
bool is_printable_ascii_line(std::string_view line) {
  for (const char c : line) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// The line expected from `line` with its one occurrence of `fragment` replaced.
std::string with_replaced(std::string_view line, std::string_view fragment,
                          std::string_view replacement) {
  // Both checks keep a case honest: a fragment that is missing or occurs twice would make the
  // expected line ambiguous. After a failed search, replace gets npos and throws
  // std::out_of_range, which ends the test.
  std::string result(line);
  const auto at = result.find(fragment);
  EXPECT_NE(at, std::string::npos) << fragment;
  EXPECT_EQ(result.find(fragment, at + 1), std::string::npos) << fragment;
  return result.replace(at, fragment.size(), replacement);
}

// Note: whitespace in the expected lines is significant.
TEST(EventLineTest, RendersTheSampleEventsExactly) {
  // The length is stated apart from the text, so a space lost or added in a shared sample line
  // shows up even when writer and sample agree.
  const struct {
    const char* name;
    MeteringEvent event;
    std::string_view line;
    std::size_t length;
  } cases[] = {
      {"version 1", testsupport::sample_event_version1(), testsupport::kSampleLineVersion1, 406},
      {"version 2", testsupport::sample_event_version2(), testsupport::kSampleLineVersion2, 576},
      {"version 3", testsupport::sample_event_version3(), testsupport::kSampleLineVersion3, 651},
  };
  for (const auto& c : cases) {
    const std::string line = render_event_line(c.event);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(line.size(), c.length) << c.name;
  }
}

TEST(EventLineTest, FollowsPresenceAndNumberOrder) {
  // Each case is one edit of the version 3 event and the one edit it must cause in the line; the
  // rest has to stay the same. A fragment includes the spaces before its field and the comma after
  // it, so that leaving out a field leaves no gap. The payload members share a oneof, so setting
  // the user drops the cluster heartbeat, and with number 8 instead of 7 it still stands before
  // the configuration, number 9.
  const struct {
    const char* name;
    std::function<void(MeteringEvent&)> change;
    std::string_view fragment;
    std::string_view replacement;
  } cases[] = {
      {"UNSET service type is left out",
       [](MeteringEvent& e) { e.set_servicetype(meteringevents::ServiceType::UNSET); },
       R"(   "serviceType": "ARBORIX",)", ""},
      {"empty service version is left out", [](MeteringEvent& e) { e.set_serviceversion(""); },
       R"(   "serviceVersion": "2.4.1",)", ""},
      {"set but empty configuration is an empty object",
       [](MeteringEvent& e) {
         // UNSET is number 0 and therefore not written, but the mutable access keeps the
         // configuration itself present, so "{}" remains.
         e.mutable_serviceconfiguration()->set_servicefeature(
             meteringevents::ServiceFeature::UNSET);
       },
       R"("serviceConfiguration": {     "serviceFeature": "SPARK"   } })",
       R"("serviceConfiguration": {} })"},
      {"instance without fields is an empty object in the array",
       [](MeteringEvent& e) {
         // Clear empties the instance without removing it from the array, so its place is still
         // written.
         e.mutable_clusterinstanceheartbeat()->mutable_instances(0)->Clear();
       },
       R"("instances": [       {         "id": "i-0f1e2d3c4b5a69788",         "type": "m5.2xlarge",         "ipAddress": "10.0.12.34",         "additionalMetadata": {           "hostGroup": "worker"         }       }     ],)",
       R"("instances": [       {}     ],)"},
      {"every instance is written",
       [](MeteringEvent& e) { e.mutable_clusterinstanceheartbeat()->add_instances(); },
       R"(       }     ],)", R"(       },       {}     ],)"},
      {"workload ZOK by number before the payload and the configuration",
       [](MeteringEvent& e) { e.set_workloadzok("res-w"); },
       R"("2.4.1",   "clusterInstanceHeartbeat")",
       R"("2.4.1",   "workloadZok": "res-w",   "clusterInstanceHeartbeat")"},
      {"line feed in a text is escaped",
       [](MeteringEvent& e) {
         // The text holds a real line feed, while the raw string of the expected fragment holds a
         // backslash and an n.
         e.mutable_clusterinstanceheartbeat()
             ->mutable_instances(0)
             ->mutable_additionalmetadata()
             ->set_hostgroup("line1\nline2");
       },
       R"("hostGroup": "worker")", R"("hostGroup": "line1\nline2")"},
      {"enumeration number without a name is a bare number",
       [](MeteringEvent& e) {
         // Proto3 enumerations are open, so the field keeps 99 although no name belongs to it. It
         // is written without quotation marks, unlike a name.
         e.set_servicetype(static_cast<meteringevents::ServiceType::Value>(99));
       },
       R"("serviceType": "ARBORIX")", R"("serviceType": 99)"},
      {"negative int32", [](MeteringEvent& e) { e.set_version(std::numeric_limits<int>::min()); },
       R"("version": 3)", R"("version": -2147483648)"},
      {"largest uint64 as a string",
       [](MeteringEvent& e) { e.set_timestamp(std::numeric_limits<std::uint64_t>::max()); },
       R"("timestamp": "1596712345678")", R"("timestamp": "18446744073709551615")"},
      {"another payload replaces the cluster heartbeat",
       [](MeteringEvent& e) { e.mutable_user()->set_clusterzok("c"); },
       R"("clusterInstanceHeartbeat": {     "instances": [       {         "id": "i-0f1e2d3c4b5a69788",         "type": "m5.2xlarge",         "ipAddress": "10.0.12.34",         "additionalMetadata": {           "hostGroup": "worker"         }       }     ],     "meteredResourceMetadata": {       "zok": "res-cluster-7a41",       "name": "demo-cluster",       "creatorZok": "res-user-19c2",       "environmentZok": "res-env-03d8"     }   },)",
       R"("user": {     "clusterZok": "c"   },)"},
  };
  for (const auto& c : cases) {
    // A fresh event for each case, so that the changes do not add up.
    MeteringEvent event = testsupport::sample_event_version3();
    c.change(event);
    EXPECT_EQ(render_event_line(event),
              with_replaced(testsupport::kSampleLineVersion3, c.fragment, c.replacement))
        << c.name;
  }
}

TEST(EventLineTest, EmptyObjectsStayOnTheirLine) {
  // Nothing is set, so no spaces appear between the braces. In the second line they do, because
  // the outer object has a member and the inner one has none.
  MeteringEvent event;
  EXPECT_EQ(render_event_line(event), "{}");
  event.mutable_serviceconfiguration();
  EXPECT_EQ(render_event_line(event), R"({   "serviceConfiguration": {} })");
}

TEST(EventLineTest, EscapesTextsIntoPrintableAscii) {
  const struct {
    const char* name;
    // A std::string, so that the NUL case can carry its length through the s suffix; a plain
    // literal would end at the NUL.
    std::string text;
    std::string_view written;
  } cases[] = {
      {"quotation mark", "a\"b", R"(a\"b)"},
      {"backslash", "a\\b", R"(a\\b)"},
      {"short escapes", "\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"NUL", "a\0b"s, R"(a\u0000b)"},
      {"other controls", "\x01\x0b\x1b\x1f", R"(\u0001\u000b\u001b\u001f)"},
      {"delete", "\x7f", R"(\u007f)"},
      {"printable ASCII unchanged", " /<>&'~", R"( /<>&'~)"},
      {"two-byte sequences", "\xc2\x80\xc3\xa9", R"(\u0080\u00e9)"},
      {"three-byte sequences", "\xe2\x82\xac\xef\xbf\xbf", R"(\u20ac\uffff)"},
      {"above U+FFFF as surrogate pairs", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
       R"(\ud83d\ude00\udbff\udfff)"},
      {"mixed", "caf\xc3\xa9 \"\\\t\x1b\x7f\xf0\x9f\x98\x80",
       R"(caf\u00e9 \"\\\t\u001b\u007f\ud83d\ude00)"},
      {"lone continuation byte", "a\x80z", R"(a\ufffdz)"},
      {"byte never in UTF-8", "\xff\xc3\xa9", R"(\ufffd\u00e9)"},
      {"truncated sequence", "\xe2\x82z", R"(\ufffd\ufffdz)"},
      {"truncated at the end", "\xf0\x9f\x98", R"(\ufffd\ufffd\ufffd)"},
      {"overlong form", "\xc0\xaf\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd\ufffd\ufffd)"},
      {"encoded surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    MeteringEvent event;
    // The setter stores the bytes as they are, which lets ill-formed UTF-8 reach the writer.
    event.set_serviceversion(c.text);
    const std::string line = render_event_line(event);
    EXPECT_EQ(line, R"({   "serviceVersion": ")" + std::string(c.written) + R"(" })") << c.name;
    EXPECT_TRUE(is_printable_ascii_line(line)) << c.name;
  }
}

TEST(EventLineTest, WritesDoublesInShortestFormAndNonFiniteAsStrings) {
  // The expected digits are the fewest that read back as the same double: 1.0 / 3.0 needs sixteen,
  // and 3.0 needs no decimal point. JSON has no numbers for NaN and the infinities, hence the
  // quotation marks. Negative zero is written, whereas plain zero is the default of a proto3 field
  // and would be left out.
  const struct {
    double value;
    std::string_view written;
  } cases[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {3.0, "3"},
      {-0.0, "-0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {123456789012.0, "123456789012"},
      {std::nan(""), R"("NaN")"},
      {std::numeric_limits<double>::infinity(), R"("Infinity")"},
      {-std::numeric_limits<double>::infinity(), R"("-Infinity")"},
  };
  for (const auto& c : cases) {
    // Rendered on its own, which shows that any message of the schema can be the root, not just an
    // event.
    meteringevents::ComputeResource resource;
    resource.set_gbmem(c.value);
    EXPECT_EQ(render_event_line(resource), R"({   "gbMem": )" + std::string(c.written) + " }")
        << c.value;
  }
}

// Note: whitespace in the expected lines is significant.
TEST(EventLineTest, RendersMessagesTheSystemNeverFills) {
  // The indentation can be read off the expected line: each break is one space followed by two per
  // level. The "events" member at level 1 has three spaces before it, an element at level 2 has
  // five and its members have seven.
  meteringevents::MeteringEvents batch;
  auto* user = batch.add_events()->mutable_user();
  user->add_userid("u1");
  // An empty text is left out as a singular field but kept as an element, since dropping it would
  // change the list.
  user->add_userid("");
  // An event without fields still takes its place in the array as "{}".
  batch.add_events();
  auto* resources = batch.add_events()->mutable_computeresourceheartbeat();
  resources->add_computeresources()->set_numcores(0.5);
  auto* tovo = batch.add_events()->mutable_tovoheartbeat();
  auto* invocation = tovo->add_tovoinvocations();
  invocation->set_count(-1);
  // A uint64 is written in quotation marks even when it is small, while the int32 count stays a
  // bare number.
  invocation->set_endtimestamp(7);
  tovo->mutable_meteredresourcemetadata()->set_creatorzok("z");
  // Set after creatorZok but written before it, because the field numbers decide: platform has 3
  // and creatorZok 4.
  tovo->mutable_meteredresourcemetadata()->set_platform(meteringevents::Platform::GCP);
  auto* storage = batch.add_events()->mutable_storageheartbeat()->add_storages();
  storage->set_type(meteringevents::StorageType::EBS);
  storage->set_description("d");

  EXPECT_EQ(
      render_event_line(batch),
      R"({   "events": [     {       "user": {         "userId": [           "u1",           ""         ]       }     },     {},     {       "computeResourceHeartbeat": {         "computeResources": [           {             "numCores": 0.5           }         ]       }     },     {       "tovoHeartbeat": {         "tovoInvocations": [           {             "count": -1,             "endTimestamp": "7"           }         ],         "meteredResourceMetadata": {           "platform": "GCP",           "creatorZok": "z"         }       }     },     {       "storageHeartbeat": {         "storages": [           {             "type": "EBS",             "description": "d"           }         ]       }     }   ] })");
}

TEST(EventLineTest, RejectsMessagesOutsideTheSchema) {
  // A message of Protocol Buffers itself. It is empty, so the refusal must rest on its type and
  // not on one of its fields.
  const google::protobuf::FileDescriptorProto foreign;
  EXPECT_THROW(render_event_line(foreign), std::invalid_argument);
}

}  // namespace
}  // namespace metering_heartbeat::event
