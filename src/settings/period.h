#pragma once

namespace metering_heartbeat::settings {

// `Period` of [Output]: the seconds between two ticks. Any decimal number is
// taken, and what it makes of the ticking is decided here alone, for the
// producer that arms the ticks and the probe that judges their lines.
class Period {
 public:
  // The shortest period that ticks: a shorter one would have the ticks follow
  // each other without pause, the emission taking longer than the period.
  static constexpr double SHORTEST_SEC = 0.001;

  // What a period makes of the ticks after the first event.
  enum class Ticking {
    kTicks,        // finite and at least SHORTEST_SEC
    kNever,        // positive infinity: "never again", as asked
    kTooShort,     // positive but below SHORTEST_SEC
    kNotPositive,  // zero, negative, negative infinity or NaN
  };

  explicit Period(double seconds) : seconds_(seconds) {}

  double seconds() const { return seconds_; }
  Ticking ticking() const;
  bool ticks() const { return ticking() == Ticking::kTicks; }

 private:
  double seconds_;
};

}  // namespace metering_heartbeat::settings
