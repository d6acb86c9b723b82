/*
 * Keeps a host's rolling check history: a strip of up/down bits, one bucket for each of 24 clock
 * hours, and the latest ping quality with a strip of median round trips. record feeds the strip
 * and the hour buckets, availability adds up only the buckets whose hour is still within the last
 * 24, and record_quality shifts the round-trip strip and adds to the running reply totals.
 */
#include "config/host_history.h"

namespace hv {
namespace {

std::int64_t hour_of(std::int64_t t) {
    // Rounds down for times before the epoch as well: t = -1 gives (-3600)/3600 = -1, not 0.
    return t >= 0 ? t / 3600 : (t - 3599) / 3600;
}

}  // namespace

void HostHistory::record(bool up, HostCondition new_state, std::int64_t now) {
    state = new_state;

    // Bits older than 64 results fall off the top; recent_count stops at kRecent.
    recent_bits = (recent_bits << 1) | (up ? 1u : 0u);
    if (recent_count < kRecent)
        ++recent_count;

    const std::int64_t hour = hour_of(now);
    // Hours 24 apart share a slot (hour 48 and hour 72 both use slot 0), so a bucket still holding
    // an older hour is reset before it counts.
    HourBucket& bucket = hours[static_cast<std::size_t>(((hour % kHours) + kHours) % kHours)];
    if (bucket.hour != hour)
        bucket = HourBucket{hour, 0, 0};
    ++bucket.checks;
    if (up)
        ++bucket.up;
}

void HostHistory::record_quality(std::int32_t loss, std::int64_t median_us, std::int64_t max_us,
                                 std::int64_t jitter_us, double reply_sum_seconds, int replies) {
    // Loss is held to 0-100; any negative value means unknown (-1).
    loss_percent = loss < 0 ? -1 : (loss > 100 ? 100 : loss);
    rtt_median_us = median_us;
    rtt_max_us = max_us;
    rtt_jitter_us = jitter_us;
    // Moves every entry one place older; the oldest, at index kRecent - 1, is dropped.
    for (int i = kRecent - 1; i > 0; --i)
        recent_rtt_us[static_cast<std::size_t>(i)] = recent_rtt_us[static_cast<std::size_t>(i - 1)];
    // Caps the median so it fits the 32-bit strip; a negative median is stored as -1.
    constexpr std::int64_t kMaxStored = 2'000'000'000;
    recent_rtt_us[0] = static_cast<std::int32_t>(
        median_us < 0 ? -1 : (median_us > kMaxStored ? kMaxStored : median_us));
    if (recent_rtt_count < kRecent)
        ++recent_rtt_count;
    // Only checks with replies add to the running totals.
    if (replies > 0) {
        rtt_sum_seconds += reply_sum_seconds;
        rtt_replies += static_cast<std::uint64_t>(replies);
    }
}

double HostHistory::availability(std::int64_t now) const {
    const std::int64_t hour = hour_of(now);
    std::uint64_t checks = 0;
    std::uint64_t up = 0;
    for (const HourBucket& bucket : hours) {
        // The current hour and the 23 before it.
        if (bucket.hour < 0 || bucket.hour > hour || bucket.hour <= hour - kHours)
            continue;
        checks += bucket.checks;
        up += bucket.up;
    }
    // E.g. 18 successes out of 20 checks in the window gives 0.9.
    return checks == 0 ? -1.0 : static_cast<double>(up) / static_cast<double>(checks);
}

}  // namespace hv
