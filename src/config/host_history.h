// What the reports show of a host's recent checks: a run-time part of its HostRecord.
#pragma once

#include <array>
#include <cstdint>

namespace hv {

/// The states a report shows. `down` while failures count towards `alertcount`, `alert` once
/// the alert is out, `unreachable` while it fails past its `alertcount` with all its parents
/// down (it raises no alert of its own then).
enum class HostCondition { up, down, alert, unreachable };

/// Checks and successes within one clock hour.
struct HourBucket {
    std::int64_t hour = -1;  ///< hours since the epoch this bucket counts; -1 unused
    std::uint32_t checks = 0;
    std::uint32_t up = 0;
};

/// A host's recent results. Guarded by the host-state lock like the record's other run-time
/// fields. Times are seconds since the epoch.
struct HostHistory {
    static constexpr int kRecent = 60;  ///< results kept for the status page's strip
    static constexpr int kHours = 24;   ///< hours the availability covers

    HostCondition state = HostCondition::up;  ///< as the most recent check left it
    std::int64_t last_rtt_us = -1;  ///< average round trip of the last answered ping; -1 none
    std::uint64_t recent_bits = 0;  ///< bit 0: the newest result, 1 = up
    std::int32_t recent_count = 0;  ///< results held in recent_bits, 0 to kRecent
    std::array<HourBucket, kHours> hours{};

    // Connection quality, kept for a host whose loss or round trip is judged (`loss_percent`
    // or `rtt_ms`) and left unknown for every other host.
    std::int32_t loss_percent = -1;   ///< echo requests the last ping lost, 0 to 100; -1 unknown
    std::int64_t rtt_median_us = -1;  ///< median round trip of the last ping's replies; -1 none
    std::int64_t rtt_max_us = -1;     ///< slowest reply of the last ping; -1 none
    /// Mean difference between consecutive replies' round trips of the last ping; -1 none
    std::int64_t rtt_jitter_us = -1;
    /// Median round trips of the recent checks, newest first; -1 for a check without a reply
    std::array<std::int32_t, kRecent> recent_rtt_us{};
    std::int32_t recent_rtt_count = 0;  ///< entries used in recent_rtt_us, 0 to kRecent
    double rtt_sum_seconds = 0;         ///< every reply's round trip since the start, added up
    std::uint64_t rtt_replies = 0;      ///< replies added into rtt_sum_seconds
    bool degraded = false;  ///< a "Degraded" notice is out and quality is not back to normal
    bool flapping = false;  ///< the host changes state too often for alerts and recoveries

    /// Adds the quality of one check: `loss_percent` of its echo requests lost, the median,
    /// slowest and jitter of its replies' round trips (-1 without a reply), and every reply's
    /// round trip added up (`reply_sum_seconds` over `replies`).
    void record_quality(std::int32_t loss, std::int64_t median_us, std::int64_t max_us,
                        std::int64_t jitter_us, double reply_sum_seconds, int replies);

    /// Adds one check result that ended at `now` with the host left in `state`.
    void record(bool up, HostCondition new_state, std::int64_t now);

    /// Share of successful checks within the 24 hours before `now`, 0 to 1; -1 when there
    /// was no check in that time.
    double availability(std::int64_t now) const;

    /// The result `age` checks ago (0: the newest); only for age < recent_count.
    bool recent_up(int age) const { return ((recent_bits >> age) & 1u) != 0; }
};

}  // namespace hv
