/*
 * Checks how a time in seconds becomes whole milliseconds, how sixteen bytes become version 4 UUID
 * text, and what stamping does to an event. The first two run from tables of fixed inputs and
 * exact results. Stamping uses the real clock, so that test brackets the timestamp between two
 * readings and matches the id by pattern.
 */
#include "producer/event_stamp.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/wall_clock.h"

namespace metering_heartbeat::producer {
namespace {

TEST(EventStampTest, MillisecondsRoundToNearestWithHalvesToEven) {
  // Each seconds value is exact in binary, so seconds * 1000 is the intended figure.
  static const struct {
    double seconds;
    uint64_t milliseconds;
  } cases[] = {
      {0.0625, 62},                      // 62.5: half, down to even
      {0.1875, 188},                     // 187.5: half, up to even
      {1700000000.0625, 1700000000062},  // the same at today's magnitude
      {1700000000.1875, 1700000000188},
      {1.2343994140625, 1234},     // 1234.399...: below half
      {1.2346038818359375, 1235},  // 1234.603...: above half
      {0.0, 0},
      {-1.5, 0},  // before the epoch: the field is unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventStamp::milliseconds_from_seconds(c.seconds), c.milliseconds)
        << "seconds " << c.seconds;
  }
}

// Byte 6 keeps its low four bits under a 4, and byte 8 keeps its low six bits under the top bits
// 10. In the last row 0xba becomes 4a, and 0x7f becomes bf.
TEST(EventStampTest, UuidTextSetsVersionAndVariantAndKeepsTheOtherBits) {
  static const struct {
    std::array<uint8_t, 16> random;
    const char* text;
  } cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
        0x0f},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xde, 0xad, 0xbe, 0xef, 0xca, 0xfe, 0xba, 0xbe, 0x7f, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a,
        0xbc},
       "deadbeef-cafe-4abe-bf00-123456789abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventStamp::format_uuid_v4(c.random), c.text) << c.text;
  }
}

TEST(EventStampTest, StampSetsTheCurrentTimeAndAFreshVersion4IdAndNothingElse) {
  meteringevents::MeteringEvent event;
  event.set_version(3);
  event.set_servicetype(meteringevents::ServiceType::ARBORIX);
  event.set_serviceversion("2.4.1");
  event.mutable_clusterinstanceheartbeat()->add_instances()->set_id("i-1");
  meteringevents::MeteringEvent built = event;

  const std::regex canonical_v4(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Both bounds go through the same rounding as the expected timestamp; raw seconds could fall on
  // the wrong side of a rounded value.
  uint64_t before = EventStamp::milliseconds_from_seconds(base::WallClock::seconds());
  EventStamp::stamp(event);
  std::string first_id = event.id();
  // Stamping an event that already has an id must replace it, so the timestamp checked below is
  // the second call's.
  EventStamp::stamp(event);
  uint64_t after = EventStamp::milliseconds_from_seconds(base::WallClock::seconds());

  EXPECT_TRUE(std::regex_match(first_id, canonical_v4)) << first_id;
  EXPECT_TRUE(std::regex_match(event.id(), canonical_v4)) << event.id();
  EXPECT_NE(event.id(), first_id);
  EXPECT_GE(event.timestamp(), before);
  EXPECT_LE(event.timestamp(), after);
  // The copy was taken before stamping, so once these two fields are cleared any remaining
  // difference is a field that stamping should have left alone.
  event.clear_id();
  event.clear_timestamp();
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(event, built));
}

}  // namespace
}  // namespace metering_heartbeat::producer
