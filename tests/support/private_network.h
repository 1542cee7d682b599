#pragma once

#include <cstdlib>
#include <string_view>

namespace metering_heartbeat::testsupport {

// True when the tests run inside the private network namespace that
// scripts/in-private-network.sh sets up.
inline bool in_private_network() {
  const char* value = std::getenv("METERING_HEARTBEAT_PRIVATE_NETWORK");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace metering_heartbeat::testsupport

// Tests that start the program, mount file systems or could reach a metadata
// address fail outside the private network namespace, before doing any of
// it: a skip would let a run that never left the machine's own network pass.
// A fatal failure, so it ends the function it is in (in SetUp, the test).
#define REQUIRE_PRIVATE_NETWORK()                                                      \
  do {                                                                                 \
    if (!::metering_heartbeat::testsupport::in_private_network())                      \
      GTEST_FAIL() << "this test needs a private network namespace and is not in one " \
                      "(METERING_HEARTBEAT_PRIVATE_NETWORK is not 1): run it through " \
                      "scripts/in-private-network.sh, as make check does";             \
  } while (0)
