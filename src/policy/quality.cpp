/*
 * Turns one host's check results into verdicts and figures: loss percent, degraded or normal with
 * hysteresis, failures among a recent window, and flapping by weighted state change. The functions
 * keep no state. The caller owns the degraded flag and run, the window bits and count, and the
 * flapping flag, and must pass the same ones back at the next check. In the window bits a set bit
 * is a failure; in the flap history it is an up result. Bit 0 is the newest in both.
 */
#include "policy/quality.h"

#include <cstdio>

namespace hv {

int loss_percent_of(int sent, int received) {
    if (sent <= 0)
        return -1;
    if (received < 0)
        received = 0;
    if (received > sent)
        received = sent;
    // Widened before multiplying by 100 so a large sent cannot overflow; 3 sent and 2 received
    // gives 100 / 3 = 33.
    return static_cast<int>(static_cast<std::int64_t>(sent - received) * 100 / sent);
}

bool is_degraded_check(const QualityRules& rules, int loss, std::int64_t median_us) {
    // A threshold of 0 or less turns the rule off, and a negative median means no round trip is
    // known.
    const bool lossy = rules.loss_percent > 0 && loss >= rules.loss_percent;
    const bool slow = rules.rtt_ms > 0 && median_us >= 0 &&
                      median_us >= static_cast<std::int64_t>(rules.rtt_ms) * 1000;
    return lossy || slow;
}

bool is_normal_check(const QualityRules& rules, int loss, std::int64_t median_us) {
    // Compared as whole numbers: below 3/4 of P is 4 x loss < 3 x P.
    const bool loss_ok =
        rules.loss_percent <= 0 ||
        static_cast<std::int64_t>(loss) * 4 < static_cast<std::int64_t>(rules.loss_percent) * 3;
    // With rtt_ms 100, 74,999 us gives 299,996 < 300,000, so normal; 75,000 us does not.
    const bool rtt_ok = rules.rtt_ms <= 0 || median_us < 0 ||
                        median_us * 4 < static_cast<std::int64_t>(rules.rtt_ms) * 3000;
    return loss_ok && rtt_ok;
}

QualityChange step_quality(const QualityRules& rules, bool& degraded, std::int32_t& run, int loss,
                           std::int64_t median_us) {
    // The check counts only when it points away from the present state. A check between the two
    // thresholds counts neither way and resets run.
    const bool towards = degraded ? is_normal_check(rules, loss, median_us)
                                  : is_degraded_check(rules, loss, median_us);
    if (!towards) {
        run = 0;
        return QualityChange::none;
    }
    // A degradecount below 1 acts as 1, so one check flips the state.
    const std::int32_t needed = rules.degradecount < 1 ? 1 : rules.degradecount;
    if (++run < needed)
        return QualityChange::none;
    // run restarts so the way back needs its own full count.
    run = 0;
    degraded = !degraded;
    return degraded ? QualityChange::degraded : QualityChange::normal;
}

namespace {

// As ping shows them: three decimals below a millisecond, two below ten, one above.
std::string milliseconds(std::int64_t us) {
    char text[40];
    const long long whole = us / 1000;
    const long long part = us % 1000;
    // Examples: 45 us gives "0.045 ms", 1,234 gives "1.23 ms", and 903,150 gives "903.1 ms", cut
    // rather than rounded.
    if (us < 1000)
        std::snprintf(text, sizeof text, "0.%03lld ms", part);
    else if (us < 10000)
        std::snprintf(text, sizeof text, "%lld.%02lld ms", whole, part / 10);
    else
        std::snprintf(text, sizeof text, "%lld.%lld ms", whole, part / 100);
    return text;
}

}  // namespace

std::string quality_figures(int loss, std::int64_t median_us, std::int64_t max_us) {
    std::string text = "loses " + std::to_string(loss < 0 ? 0 : loss) + "% of pings";
    if (median_us >= 0)
        text += ", round trip median " + milliseconds(median_us);
    if (max_us >= 0)
        text += ", max " + milliseconds(max_us);
    return text;
}

void push_window(std::uint64_t& bits, std::int32_t& count, bool failed) {
    // Results older than 64 checks shift out; count stops at kMaxAlertWindow.
    bits = (bits << 1) | (failed ? 1u : 0u);
    if (count < kMaxAlertWindow)
        ++count;
}

int failures_in_window(std::uint64_t bits, std::int32_t count, std::int32_t window) {
    // count and window are clamped, so a window of 200 over 60 held checks reads only those 60.
    const int held = count < 0 ? 0 : (count > kMaxAlertWindow ? kMaxAlertWindow : count);
    const int span = window < held ? (window < 0 ? 0 : window) : held;
    int failures = 0;
    for (int i = 0; i < span; ++i)
        failures += static_cast<int>((bits >> i) & 1u);
    return failures;
}

bool alert_count_reached(const QualityRules& rules, std::int32_t alertcount,
                         std::int32_t fail_count, std::uint64_t window_bits,
                         std::int32_t window_count) {
    // Without a window, only the failures in a row count.
    if (rules.alertwindow <= 0)
        return fail_count >= alertcount;
    return failures_in_window(window_bits, window_count, rules.alertwindow) >= alertcount;
}

namespace {

// The result `age` checks ago, the oldest known one standing in for older ones.
bool result_at(std::uint64_t bits, int count, int age) {
    const int oldest = count - 1;
    // An age past the oldest known result reads that oldest result, so no change is seen there.
    return ((bits >> (age < oldest ? age : oldest)) & 1u) != 0;
}

}  // namespace

double percent_state_change(std::uint64_t bits, int count) {
    if (count < 2)
        return 0;
    double weighted = 0;
    // Change `age` 0 lies between the newest result and the one before it.
    for (int age = 0; age < kFlapResults - 1; ++age) {
        if (result_at(bits, count, age) != result_at(bits, count, age + 1))
            weighted += 1.25 - age * (0.5 / (kFlapResults - 2));
    }
    // A single change at age 0 gives 1.25 x 100 / 20 = 6.25.
    return weighted * 100.0 / (kFlapResults - 1);
}

int state_changes(std::uint64_t bits, int count) {
    int changes = 0;
    // Unlike the percent, only changes between known results are counted.
    for (int age = 0; age + 1 < count && age < kFlapResults - 1; ++age) {
        if (result_at(bits, count, age) != result_at(bits, count, age + 1))
            ++changes;
    }
    return changes;
}

FlapChange step_flapping(const QualityRules& rules, bool& flapping, double percent) {
    // Between flap_low and flap_high the state is kept. With low 5 and high 20, a 5.1 while
    // flapping changes nothing.
    if (!flapping && percent >= rules.flap_high) {
        flapping = true;
        return FlapChange::started;
    }
    if (flapping && percent <= rules.flap_low) {
        flapping = false;
        return FlapChange::stopped;
    }
    return FlapChange::none;
}

}  // namespace hv
