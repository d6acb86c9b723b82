#include "policy/outage_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace hv {
namespace {

// Both clocks read once a round: time passing moves them together; a step moves the wall
// clock alone, forward or back; drift below the tolerance is no step.
TEST(ClockSteps, TellsStepsFromTimePassing) {
    struct Reading {
        std::int64_t wall_s;
        std::int64_t monotonic_ms;
        std::int64_t step;
    };
    const std::vector<Reading> timeline = {
        {1000, 50, 0},              // the first reading only starts the count
        {1060, 60'050, 0},          // a minute passes
        {1121, 120'100, 0},         // a second of rounding: no step
        {87'521, 180'100, 86'340},  // NTP lands a day ahead
        {87'581, 240'100, 0},       //
        {88'181, 250'100, 0},       // a test clock 60 times as fast: no step
        {84'581, 260'100, -3'610},  // set back an hour
        {84'591, 270'100, 0},       //
        {85'591, 280'100, 0},       // 16 min in 10 s: within 100 times as fast, no step
    };
    ClockSteps steps;
    for (const Reading& r : timeline)
        EXPECT_EQ(steps.observe(r.wall_s, r.monotonic_ms), r.step) << r.wall_s;
    EXPECT_EQ(steps.total(), 86'340 - 3'610);
    // Readings at the type's ends saturate instead of overflowing.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    steps.observe(kMax, 0);
    steps.observe(std::numeric_limits<std::int64_t>::min(), kMax);
}

TEST(OutageSeconds, LeavesTheWallClocksStepsOut) {
    // Down at 1000 with no step yet; a day's step later: 10 minutes, not a day.
    EXPECT_EQ(outage_seconds(1000, 0, 1000 + 86'400 + 600, 86'400), 600);
    // Down after the step: the step is not its business.
    EXPECT_EQ(outage_seconds(90'000, 86'400, 90'600, 86'400), 600);
    // A step back never gives a negative outage.
    EXPECT_EQ(outage_seconds(1000, 0, 900, 0), 0);
    EXPECT_EQ(outage_seconds(std::numeric_limits<std::int64_t>::min(), 0,
                             std::numeric_limits<std::int64_t>::max(), 0),
              std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace hv
