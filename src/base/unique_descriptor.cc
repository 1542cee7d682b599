#include "base/unique_descriptor.h"

#include <unistd.h>

#include <utility>

namespace metering_heartbeat::base {

UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueDescriptor::release() { return std::exchange(descriptor_, -1); }

// Linux releases the descriptor even when close(2) is interrupted, so it is
// never retried: a retry could close a descriptor another thread just opened.
void UniqueDescriptor::reset(int descriptor) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = descriptor;
}

}  // namespace metering_heartbeat::base
