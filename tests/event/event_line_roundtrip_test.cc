/*
 * Builds random messages by reflection and sends each through render_event_line and then through
 * JsonStringToMessage, expecting the parsed copy to equal the original. RandomFiller walks the
 * descriptor of a message, so a field added to the schema is filled without a change here as long
 * as its C++ type has a case in set_value or add_value. The test owns one filler for the whole
 * run, and its random state carries over from message to message. The line is checked for
 * printable ASCII before it is parsed, and the comparison goes field by field.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "event/event_line.h"
#include "meteringevents.pb.h"

namespace metering_heartbeat::event {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fills messages of any type of the schema with random values of every kind
// the event line has to write: texts over the whole Unicode range, extreme
// and unnamed numbers, doubles of every class, empty sub-messages, repeated
// fields with default elements.
class RandomFiller {
 public:
  // One seed gives one sequence of messages, so a failure can be repeated with the same standard
  // library. The distributions are not fixed by the C++ standard, so another library may draw
  // other values.
  explicit RandomFiller(std::uint32_t seed) : random_(seed) {}

  // Visits the fields in declaration order and recurses through set_value and add_value with a
  // depth one higher. Members of a oneof are drawn like other fields; setting a later one clears
  // the earlier one, so at most one survives.
  void fill(Message& message, int depth) {
    const Descriptor& type = *message.GetDescriptor();
    const Reflection& reflection = *message.GetReflection();
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor& field = *type.field(i);
      if (!chance(2, 3)) continue;
      // Ends the recursion even for a type that contains itself. The root has depth 0, so
      // sub-messages exist down to depth 4, and those get no message fields of their own.
      if (field.message_type() != nullptr && depth >= kMaxDepth) continue;
      if (!field.is_repeated()) {
        set_value(message, reflection, field, depth);
        continue;
      }
      // Starts at 1 because the empty repeated field already comes from the skipped draw above.
      const int size = between(1, 3);
      for (int element = 0; element < size; ++element) add_value(message, reflection, field, depth);
    }
  }

 private:
  static constexpr int kMaxDepth = 4;

  // True in `in` of `of` cases: chance(2, 3) draws 1, 2 or 3 and accepts 1 and 2.
  bool chance(int in, int of) { return between(1, of) <= in; }
  // Both ends are included, and low must not exceed high.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // The reflection setters are typed, so the field's C++ type must pick the matching one. A type
  // without a case fails the test instead of going untested; FAIL returns from this function
  // alone, and the filling goes on.
  void set_value(Message& message, const Reflection& reflection, const FieldDescriptor& field,
                 int depth) {
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        reflection.SetString(&message, &field, text());
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        reflection.SetInt32(&message, &field, int32());
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        reflection.SetUInt64(&message, &field, uint64());
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection.SetDouble(&message, &field, real());
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        reflection.SetEnumValue(&message, &field, enum_number(field));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage marks the field as set even if the nested fill draws nothing, which is
        // how empty sub-messages arise.
        fill(*reflection.MutableMessage(&message, &field), depth + 1);
        break;
      default:
        FAIL() << "no random values for " << field.full_name();
    }
  }

  void add_value(Message& message, const Reflection& reflection, const FieldDescriptor& field,
                 int depth) {
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        reflection.AddString(&message, &field, text());
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        fill(*reflection.AddMessage(&message, &field), depth + 1);
        break;
      default:
        FAIL() << "no random elements for " << field.full_name();
    }
  }

  // Valid UTF-8 of code points from every range the escaping treats apart.
  std::string text() {
    std::string bytes;
    // Length 0 matters for repeated texts, where an empty element must survive. In a singular
    // proto3 field without presence it equals an unset one.
    const int length = between(0, 12);
    for (int i = 0; i < length; ++i) append_utf8(bytes, code_point());
    return bytes;
  }

  char32_t code_point() {
    // Six equally likely cases, so that the narrow ranges with special escapes come up as often as
    // the wide ones.
    switch (between(0, 5)) {
      case 0:
        return static_cast<char32_t>(between(0, 0x1f));
      case 1:
        // Index 0 to 3 picks the quotation mark, backslash, slash or DEL and never reaches the
        // literal's terminating NUL.
        return U"\"\\/\x7f"[between(0, 3)];
      case 2:
        return static_cast<char32_t>(between(0x80, 0x7ff));
      case 3: {
        // The range is 0x800 short of 0xffff to make up for the surrogates skipped below: 0xd7ff
        // stays, 0xd800 becomes 0xe000 and 0xf7ff becomes 0xffff.
        const int unit = between(0x800, 0xffff - 0x800);
        return static_cast<char32_t>(unit < 0xd800 ? unit : unit + 0x800);  // no surrogates
      }
      case 4:
        return static_cast<char32_t>(between(0x10000, 0x10ffff));
      default:
        return static_cast<char32_t>(between(0x20, 0x7e));
    }
  }

  // Relies on code_point to pass no surrogate and nothing above 0x10ffff. For U+00E9, 0xe9 >> 6 is
  // 3 and gives 0xc3, and the low six bits 0x29 give 0xa9.
  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }

  std::int32_t int32() {
    constexpr std::int32_t kEdges[] = {std::numeric_limits<std::int32_t>::min(), -1, 1,
                                       std::numeric_limits<std::int32_t>::max()};
    if (chance(1, 3)) return kEdges[between(0, 3)];
    return static_cast<std::int32_t>(random_());
  }

  std::uint64_t uint64() {
    if (chance(1, 4)) return std::numeric_limits<std::uint64_t>::max();
    // The random shift spreads the values over all magnitudes; without it nearly all of them would
    // have about 19 or 20 digits.
    return (std::uint64_t{random_()} << 32 | random_()) >> between(0, 63);
  }

  double real() {
    constexpr double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(),
                                   0.1};
    // Not -0.0: it is written "-0", which the parser reads as the integer zero.
    if (chance(1, 3)) return kSpecial[between(0, 6)];
    // Random bits, unlike a uniform real distribution, reach every exponent, so very large and
    // very small doubles come up alike.
    const std::uint64_t bits = std::uint64_t{random_()} << 32 | random_();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Patterns that are NaN or infinite are swapped for 1.5, which leaves the non-finite values to
    // kSpecial.
    return std::isfinite(value) ? value : 1.5;
  }

  // Mostly named values, sometimes a number the enumeration does not name.
  int enum_number(const FieldDescriptor& field) {
    const auto& type = *field.enum_type();
    // The schema numbers its values from 0 without gaps, so numbers from value_count on have no
    // name, nor have negative ones. With 4 values this draws 4 to 1000 or -1000 to -4.
    if (chance(1, 4)) return between(type.value_count(), 1000) * (chance(1, 2) ? 1 : -1);
    return type.value(between(0, type.value_count() - 1))->number();
  }

  std::mt19937 random_;
};

bool is_printable_ascii_line(const std::string& line) {
  for (const char c : line) {
    // Where char is signed, a byte from 0x80 up is negative and fails the first comparison; where
    // it is unsigned, it fails the second.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return !line.empty() && line.front() == '{' && line.back() == '}';
}

// Every message type of the schema, filled at random many times: the line is
// one line of printable ASCII, and the JSON parser of Protocol Buffers reads
// it back into a message equal to the original.
TEST(EventLineRoundTripTest, ParserReadsBackEveryRandomMessage) {
  constexpr std::uint32_t kSeed = 20260815;
  constexpr int kMessagesPerType = 300;
  // Shared by all types, so a message depends on the draws before it: a new field or another count
  // changes the messages that follow.
  RandomFiller filler(kSeed);
  const auto& file = *meteringevents::MeteringEvent::descriptor()->file();
  auto& factory = *google::protobuf::MessageFactory::generated_factory();
  google::protobuf::util::DefaultFieldComparator comparator;
  // NaN differs from itself, so without this a correctly read NaN would be reported as a
  // difference.
  comparator.set_treat_nan_as_equal(true);

  // The messages that only wrap an enumeration take part too; having no fields, they give "{}".
  for (int t = 0; t < file.message_type_count(); ++t) {
    const Message& prototype = *factory.GetPrototype(file.message_type(t));
    for (int n = 0; n < kMessagesPerType; ++n) {
      const std::unique_ptr<Message> original(prototype.New());
      filler.fill(*original, 0);
      const std::string line = render_event_line(*original);
      const std::string where = prototype.GetTypeName() + " #" + std::to_string(n) + ": " + line;
      EXPECT_TRUE(is_printable_ascii_line(line)) << where;

      const std::unique_ptr<Message> parsed(prototype.New());
      // With its default options the parser rejects unknown field names, so a wrongly spelled name
      // fails here.
      const auto status = google::protobuf::util::JsonStringToMessage(line, parsed.get());
      // Stops the test, since comparing a half-parsed message would say nothing.
      ASSERT_TRUE(status.ok()) << status.ToString() << "\n" << where;
      google::protobuf::util::MessageDifferencer differencer;
      differencer.set_field_comparator(&comparator);
      std::string differences;
      // Must come before Compare, which writes the differences into this string.
      differencer.ReportDifferencesToString(&differences);
      EXPECT_TRUE(differencer.Compare(*original, *parsed)) << differences << where;
    }
  }
}

}  // namespace
}  // namespace metering_heartbeat::event
