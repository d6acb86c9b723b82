/*
 * Tells steps of the wall clock from time passing by comparing how far the wall clock and a
 * monotonic clock moved between readings, and adds the steps up. outage_seconds then takes two of
 * those totals out of a wall-clock span. All arithmetic goes through minus, which holds results at
 * the int64 bounds. Extreme readings therefore clamp rather than overflow.
 */
#include "policy/outage_clock.h"

#include <limits>

namespace hv {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// a - b, held at the type's bounds.
std::int64_t minus(std::int64_t a, std::int64_t b) {
    // For b < 0, kMax + b cannot overflow, and a above it would push a - b past kMax.
    if (b < 0 && a > kMax + b)
        return kMax;
    if (b > 0 && a < kMin + b)
        return kMin;
    return a - b;
}

}  // namespace

std::int64_t ClockSteps::observe(std::int64_t wall_s, std::int64_t monotonic_ms) {
    if (!started_) {
        started_ = true;
        last_wall_s_ = wall_s;
        last_monotonic_ms_ = monotonic_ms;
        return 0;
    }
    const std::int64_t wall_delta = minus(wall_s, last_wall_s_);
    // Clamped before multiplying, so seconds beyond kMax / 1000 do not overflow when turned into
    // milliseconds.
    const std::int64_t wall_ms = wall_delta > kMax / 1000   ? kMax
                                 : wall_delta < kMin / 1000 ? kMin
                                                            : wall_delta * 1000;
    const std::int64_t passed_ms = minus(monotonic_ms, last_monotonic_ms_);
    const std::int64_t jump_ms = minus(wall_ms, passed_ms);
    last_wall_s_ = wall_s;
    last_monotonic_ms_ = monotonic_ms;
    // minus(0, jump_ms) avoids negating kMin.
    const std::int64_t size_ms = jump_ms < 0 ? minus(0, jump_ms) : jump_ms;
    // A monotonic clock that went back allows no rate at all.
    const std::int64_t rate_ms =
        passed_ms > kMax / kRateTolerance ? kMax : (passed_ms < 0 ? 0 : passed_ms * kRateTolerance);
    // Example: wall moved 86,400 s while 60,000 ms passed, so jump is 86,340,000 ms. That is over
    // 15 minutes and over 6,000,000 ms, giving a step of 86,340 s.
    if (size_ms < kMinStepMs || size_ms <= rate_ms)
        return 0;
    // Whole seconds, rounded to the nearest: the wall clock is read in seconds.
    const std::int64_t step_s =
        jump_ms >= 0 ? minus(jump_ms, -500) / 1000 : -(minus(500, jump_ms) / 1000);
    total_s_ = minus(total_s_, -step_s);
    return step_s;
}

std::int64_t outage_seconds(std::int64_t since, std::int64_t steps_at_since, std::int64_t now,
                            std::int64_t steps_now) {
    const std::int64_t lasted = minus(minus(now, since), minus(steps_now, steps_at_since));
    // A step back not caught as a step can leave the span negative; it reads as 0.
    return lasted < 0 ? 0 : lasted;
}

}  // namespace hv
