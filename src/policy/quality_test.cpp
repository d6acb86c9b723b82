#include "policy/quality.h"

#include <gtest/gtest.h>

#include <string>

namespace hv {
namespace {

// Results written oldest first, 'U' up and 'D' down, as bits with the newest in bit 0.
std::uint64_t bits_of(const std::string& results) {
    std::uint64_t bits = 0;
    for (char c : results)
        bits = (bits << 1) | (c == 'U' ? 1u : 0u);
    return bits;
}

TEST(FlapRule, WeightedPercentStateChange) {
    struct Case {
        const char* results;  // oldest first
        double percent;
        int changes;
    };
    const Case cases[] = {
        {"UUUUUUUUUUUUUUUUUUUUU", 0, 0},
        {"UDUDUDUDUDUDUDUDUDUDU", 100, 20},
        // One change, between the two newest results: weight 1.25 of 20.
        {"UUUUUUUUUUUUUUUUUUUUD", 6.25, 1},
        // One change, between the two oldest results: weight 0.75.
        {"DUUUUUUUUUUUUUUUUUUUU", 3.75, 1},
        // Changes at ages 0 and 10: 1.25 + (1.25 - 10 x 0.5 / 19), over 20.
        {"UUUUUUUUUUDDDDDDDDDDU", (1.25 + 1.25 - 10 * 0.5 / 19) * 5, 2},
        // A result older than the 21 looked at changes nothing.
        {"DUUUUUUUUUUUUUUUUUUUUU", 0, 0},
        // Every other check failing for the newest ten: changes at ages 0 to 9, flapping.
        {"UUUUUUUUUUUDUDUDUDUDU", (12.5 - 45 * 0.5 / 19) * 5, 10},
        // A short history: what is older than the first result counts as equal to it.
        {"UD", 6.25, 1},
        {"U", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string results = c.results;
        const int count = static_cast<int>(results.size());
        EXPECT_NEAR(percent_state_change(bits_of(results), count), c.percent, 1e-9) << results;
        EXPECT_EQ(state_changes(bits_of(results), count), c.changes) << results;
    }
}

TEST(FlapRule, StartsAtHighStopsAtLow) {
    QualityRules rules;
    rules.flap_high = 20;
    rules.flap_low = 5;
    bool flapping = false;
    EXPECT_EQ(step_flapping(rules, flapping, 19.9), FlapChange::none);
    EXPECT_EQ(step_flapping(rules, flapping, 20.0), FlapChange::started);
    EXPECT_TRUE(flapping);
    EXPECT_EQ(step_flapping(rules, flapping, 30.0), FlapChange::none);
    EXPECT_EQ(step_flapping(rules, flapping, 5.1), FlapChange::none);
    EXPECT_EQ(step_flapping(rules, flapping, 5.0), FlapChange::stopped);
    EXPECT_FALSE(flapping);
}

TEST(QualityRule, HysteresisEdges) {
    QualityRules rules;
    rules.loss_percent = 40;
    rules.rtt_ms = 100;
    struct Case {
        int loss;
        std::int64_t median_us;
        bool degraded;
        bool normal;
    };
    const Case cases[] = {
        {40, 1000, true, false},  {39, 1000, false, false}, {30, 1000, false, false},
        {29, 1000, false, true},  {0, 100000, true, false}, {0, 99999, false, false},
        {0, 75000, false, false}, {0, 74999, false, true},  {0, -1, false, true},
        {100, -1, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_degraded_check(rules, c.loss, c.median_us), c.degraded)
            << c.loss << " " << c.median_us;
        EXPECT_EQ(is_normal_check(rules, c.loss, c.median_us), c.normal)
            << c.loss << " " << c.median_us;
    }
    // A rule that is not set judges nothing.
    QualityRules loss_only;
    loss_only.loss_percent = 10;
    EXPECT_FALSE(is_degraded_check(loss_only, 0, 5'000'000));
    EXPECT_TRUE(is_normal_check(loss_only, 0, 5'000'000));
}

TEST(QualityRule, RaisesAndClearsAfterCountInARow) {
    QualityRules rules;
    rules.loss_percent = 40;
    rules.degradecount = 3;
    bool degraded = false;
    std::int32_t run = 0;
    auto step = [&](int loss) { return step_quality(rules, degraded, run, loss, -1); };
    EXPECT_EQ(step(50), QualityChange::none);
    EXPECT_EQ(step(50), QualityChange::none);
    EXPECT_EQ(step(10), QualityChange::none);  // the run starts afresh
    EXPECT_EQ(step(50), QualityChange::none);
    EXPECT_EQ(step(60), QualityChange::none);
    EXPECT_EQ(step(40), QualityChange::degraded);
    EXPECT_TRUE(degraded);
    EXPECT_EQ(step(10), QualityChange::none);
    EXPECT_EQ(step(10), QualityChange::none);
    EXPECT_EQ(step(35), QualityChange::none);  // below the threshold, not below 3/4 of it
    EXPECT_EQ(step(0), QualityChange::none);
    EXPECT_EQ(step(0), QualityChange::none);
    EXPECT_EQ(step(0), QualityChange::normal);
    EXPECT_FALSE(degraded);
}

TEST(ConfirmRule, NOfTheLastW) {
    QualityRules in_a_row;
    QualityRules window;
    window.alertwindow = 5;
    std::uint64_t bits = 0;
    std::int32_t count = 0;
    int fail_count = 0;
    struct Step {
        bool failed;
        bool in_a_row;  // 3 in a row reached
        bool window;    // 3 of the last 5 reached
    };
    const Step steps[] = {
        {true, false, false}, {false, false, false}, {true, false, false},  {false, false, false},
        {true, false, true},  {false, false, false}, {false, false, false}, {true, false, false},
        {true, false, true},  {true, true, true},
    };
    for (const Step& s : steps) {
        push_window(bits, count, s.failed);
        fail_count = s.failed ? fail_count + 1 : 0;
        EXPECT_EQ(alert_count_reached(in_a_row, 3, fail_count, bits, count), s.in_a_row);
        EXPECT_EQ(alert_count_reached(window, 3, fail_count, bits, count), s.window);
    }
    // The window holds 60 checks at most.
    for (int i = 0; i < 100; ++i)
        push_window(bits, count, true);
    EXPECT_EQ(count, kMaxAlertWindow);
    EXPECT_EQ(failures_in_window(bits, count, 60), 60);
    EXPECT_EQ(failures_in_window(bits, count, 200), 60);
}

TEST(QualityRule, Figures) {
    EXPECT_EQ(quality_figures(40, 812'400, 903'150),
              "loses 40% of pings, round trip median 812.4 ms, max 903.1 ms");
    EXPECT_EQ(quality_figures(100, -1, -1), "loses 100% of pings");
    EXPECT_EQ(quality_figures(0, 45, 1'234),
              "loses 0% of pings, round trip median 0.045 ms, max 1.23 ms");
    EXPECT_EQ(loss_percent_of(3, 2), 33);
    EXPECT_EQ(loss_percent_of(10, 6), 40);
    EXPECT_EQ(loss_percent_of(0, 0), -1);
}

}  // namespace
}  // namespace hv
