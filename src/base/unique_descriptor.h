#pragma once

namespace metering_heartbeat::base {

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  explicit UniqueDescriptor(int descriptor) : descriptor_(descriptor) {}
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : descriptor_(other.release()) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  ~UniqueDescriptor() { reset(); }

  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }

  // Gives up ownership without closing.
  int release();
  // Closes the descriptor held, if any, and holds `descriptor` instead.
  void reset(int descriptor = -1);

 private:
  int descriptor_ = -1;
};

}  // namespace metering_heartbeat::base
