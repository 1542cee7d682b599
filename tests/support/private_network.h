#pragma once

#include <cstdlib>
#include <string_view>

namespace metering_heartbeat::testsupport {

// True when the tests run inside the private network namespace that
// scripts/in-private-network.sh sets up. Tests that start the program or
// could reach a metadata address skip themselves otherwise.
inline bool in_private_network() {
  const char* value = std::getenv("METERING_HEARTBEAT_PRIVATE_NETWORK");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace metering_heartbeat::testsupport

#define SKIP_UNLESS_PRIVATE_NETWORK()                                             \
  do {                                                                            \
    if (!::metering_heartbeat::testsupport::in_private_network())                 \
      GTEST_SKIP() << "needs a private network namespace: run through make test"; \
  } while (0)
