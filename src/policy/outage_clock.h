// How long an outage has lasted, measured so that a step of the wall clock (an NTP sync that
// lands after the start on a box without a real-time clock, an admin setting the date) does
// not make it look days old or negative. The wall-clock start stays what is shown to people
// and what a start after a restart has to go by.
#pragma once

#include <cstdint>

namespace hv {

/// Steps of the wall clock, told apart from time passing by a monotonic clock read beside it.
/// Fed both clocks from one thread (the monitor's main thread, once a round).
class ClockSteps {
  public:
    /// A difference between how far the two clocks moved counts as a step only from this
    /// size on, and only when it is also more than kRateTolerance times the time that passed:
    /// slewing, rounding and a wall clock run faster on purpose (a test clock up to 100 times
    /// as fast) are not steps, while the steps that matter (an RTC-less box's clock jumping
    /// by hours to years at its first network time) are.
    static constexpr std::int64_t kMinStepMs = 15 * 60 * 1000;
    static constexpr std::int64_t kRateTolerance = 100;

    /// Notes the wall clock `wall_s` (epoch seconds) read together with the monotonic clock
    /// `monotonic_ms` (milliseconds from any fixed origin). Returns the seconds the wall clock
    /// was stepped since the previous call (forward positive; 0 for none and for the first).
    std::int64_t observe(std::int64_t wall_s, std::int64_t monotonic_ms);

    /// The wall clock's steps added up since the first call, in seconds.
    std::int64_t total() const { return total_s_; }

  private:
    bool started_ = false;
    std::int64_t last_wall_s_ = 0;
    std::int64_t last_monotonic_ms_ = 0;
    std::int64_t total_s_ = 0;
};

/// Seconds an outage has lasted at wall time `now`: the wall clock's time since `since`, less
/// what the wall clock was stepped meanwhile (`steps_now` - `steps_at_since`, both totals of
/// one ClockSteps). Never negative; saturates instead of overflowing.
std::int64_t outage_seconds(std::int64_t since, std::int64_t steps_at_since, std::int64_t now,
                            std::int64_t steps_now);

}  // namespace hv
