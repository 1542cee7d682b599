// Every scalar type of the proto3 JSON mapping through the event line writer,
// on a message of the tests' own (scalar_types.proto).
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>

#include "event/event_line.h"
#include "event/scalar_types.pb.h"

namespace metering_heartbeat::event {
namespace {

const FieldOrder& scalar_order() {
  static const FieldOrder order(*scalartest::Scalars::descriptor()->file());
  return order;
}

// The line of a message with one member. Note: whitespace is significant.
std::string one(const std::string& member) { return "{   " + member + " }"; }

struct ScalarCase {
  std::string text_format;  // the message, in the text format
  std::string line;
};

const ScalarCase kCases[] = {
    {"a_bool: true", one(R"("aBool": true)")},
    {"an_int32: -2147483648", one(R"("anInt32": -2147483648)")},
    {"a_sint32: -7", one(R"("aSint32": -7)")},
    {"an_sfixed32: 2147483647", one(R"("anSfixed32": 2147483647)")},
    {"a_uint32: 4294967295", one(R"("aUint32": 4294967295)")},
    {"a_fixed32: 1", one(R"("aFixed32": 1)")},
    {"an_int64: -9223372036854775808", one(R"("anInt64": "-9223372036854775808")")},
    {"a_sint64: -1", one(R"("aSint64": "-1")")},
    {"an_sfixed64: 9223372036854775807", one(R"("anSfixed64": "9223372036854775807")")},
    {"a_uint64: 18446744073709551615", one(R"("aUint64": "18446744073709551615")")},
    {"a_fixed64: 5", one(R"("aFixed64": "5")")},
    // Shortest as a float, not as the double the float widens to (0.100000001490116).
    {"a_float: 0.1", one(R"("aFloat": 0.1)")},
    {"a_float: 16777217", one(R"("aFloat": 16777216)")},
    {"a_float: 1e10", one(R"("aFloat": 1e+10)")},
    {"a_float: 3.4028235e38", one(R"("aFloat": 3.4028235e+38)")},
    {"a_float: 1e-45", one(R"("aFloat": 1e-45)")},
    {"a_float: -0", one(R"("aFloat": -0)")},
    {"a_float: nan", one(R"("aFloat": "NaN")")},
    {"a_float: -inf", one(R"("aFloat": "-Infinity")")},
    {"a_double: inf", one(R"("aDouble": "Infinity")")},
    {R"(a_string: "x\"y")", one(R"("aString": "x\"y")")},
    {R"(some_bytes: "f")", one(R"("someBytes": "Zg==")")},
    {R"(some_bytes: "fo")", one(R"("someBytes": "Zm8=")")},
    {R"(some_bytes: "foo")", one(R"("someBytes": "Zm9v")")},
    {R"(some_bytes: "\000\377\076\077")", one(R"("someBytes": "AP8+Pw==")")},
    {"a_colour: RED", one(R"("aColour": "RED")")},
    // Defaults are not written.
    {R"(a_bool: false an_int64: 0 a_float: 0 some_bytes: "" a_colour: NONE)", "{}"},
    // Members follow the field numbers, not the order of declaration.
    {R"(a_bool: true some_bytes: "f")", R"({   "someBytes": "Zg==",   "aBool": true })"},
    {"bools: [true, false] floats: [0.5, nan]",
     R"({   "bools": [     true,     false   ],   "floats": [     0.5,     "NaN"   ] })"},
    {R"(byte_strings: ["", "foob"] sint64s: [-9223372036854775808])",
     R"({   "byteStrings": [     "",     "Zm9vYg=="   ],   "sint64s": [     "-9223372036854775808"   ] })"},
};

TEST(ScalarTypesTest, EveryScalarTypeIsWrittenAsTheJsonMappingHasIt) {
  for (const ScalarCase& c : kCases) {
    scalartest::Scalars message;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text_format, &message))
        << c.text_format;
    EXPECT_EQ(render_event_line(message, scalar_order()), c.line) << c.text_format;
  }
}

}  // namespace
}  // namespace metering_heartbeat::event
