/*
 * Checks errno_name three ways: chosen file errors by name, values that have no name, and, where
 * glibc can tell, each value from 1 to 133 against the C library.
 */
#include "text/errno_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace metering_heartbeat::text {
namespace {

TEST(ErrnoNameTest, NamesTheValuesOfFileErrors) {
  static const struct {
    int value;
    const char* name;
  } kCases[] = {
      {ENOENT, "ENOENT"},   {EACCES, "EACCES"}, {ENOSPC, "ENOSPC"}, {EFBIG, "EFBIG"},
      {EAGAIN, "EAGAIN"},   {EDQUOT, "EDQUOT"}, {EROFS, "EROFS"},   {EOPNOTSUPP, "EOPNOTSUPP"},
      {EDEADLK, "EDEADLK"}, {EIO, "EIO"},
  };
  for (const auto& c : kCases) {
    // A null name ends the test here, before the string comparison.
    ASSERT_NE(errno_name(c.value), nullptr) << c.name;
    EXPECT_STREQ(errno_name(c.value), c.name);
  }
}

TEST(ErrnoNameTest, ValuesWithoutANameHaveNone) {
  // 41 and 58 are gaps in Linux's numbering and 134 is just past its last error, so a table
  // indexed by value must handle holes as well as both ends.
  for (int value : {-1, 0, 41, 58, 134, 4096}) {
    EXPECT_EQ(errno_name(value), nullptr) << value;
  }
}

// glibc's own names are the reference wherever it has them (2.32 and later).
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 32)
TEST(ErrnoNameTest, MatchesTheCLibrary) {
  for (int value = 1; value <= 133; ++value) {
    const char* expected = ::strerrorname_np(value);
    const char* name = errno_name(value);
    EXPECT_STREQ(name != nullptr ? name : "(none)", expected != nullptr ? expected : "(none)")
        << value;
  }
}
#endif

}  // namespace
}  // namespace metering_heartbeat::text
