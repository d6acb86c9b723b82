// How a host's checks become verdicts beyond "down after N failures in a row": connection
// quality with hysteresis, N failures among the last W checks, good checks in a row before a
// recovery, and flapping by the weighted percent state change of the last 21 results. Pure
// rules; the monitor keeps the counters and sends the notices.
#pragma once

#include <cstdint>
#include <string>

#include "config/monitor_config.h"

namespace hv {

/// Share of `sent` echo requests without a reply, in whole percent rounded down; -1 when
/// nothing was sent.
int loss_percent_of(int sent, int received);

/// A check with replies is degraded when it loses at least `loss_percent` or its median round
/// trip is at least `rtt_ms` (each only when set).
bool is_degraded_check(const QualityRules& rules, int loss, std::int64_t median_us);

/// A check is back to normal when both its loss and its median round trip stay below three
/// quarters of their thresholds (each only when set).
bool is_normal_check(const QualityRules& rules, int loss, std::int64_t median_us);

enum class QualityChange { none, degraded, normal };

/// One check with replies: `degradecount` degraded checks in a row set `degraded`, then
/// `degradecount` normal checks in a row clear it; a check between the two thresholds starts
/// the count afresh. `run` counts the checks in a row so far.
QualityChange step_quality(const QualityRules& rules, bool& degraded, std::int32_t& run, int loss,
                           std::int64_t median_us);

/// "loses 40% of pings, round trip median 812.4 ms, max 903.1 ms" (the round trips only when
/// known).
std::string quality_figures(int loss, std::int64_t median_us, std::int64_t max_us);

/// Adds one counted check to a window of the last 60 (bit 0 the newest, 1 = failed).
void push_window(std::uint64_t& bits, std::int32_t& count, bool failed);

/// Failed checks among the newest `window` of the `count` held in `bits`.
int failures_in_window(std::uint64_t bits, std::int32_t count, std::int32_t window);

/// Whether a host has failed enough to alert: `alertcount` failures in a row, or with an
/// `alertwindow`, `alertcount` failures among the last `alertwindow` counted checks.
bool alert_count_reached(const QualityRules& rules, std::int32_t alertcount,
                         std::int32_t fail_count, std::uint64_t window_bits,
                         std::int32_t window_count);

inline constexpr int kFlapResults = 21;  ///< results the percent state change looks at

/// The percent state change of the newest 21 of `count` results in `bits` (bit 0 the newest,
/// 1 = up): each of the 20 changes between neighbours weighs 0.75 (oldest) rising evenly to
/// 1.25 (newest), their sum over 20 in percent. Results older than the first known one count
/// as equal to it, so a short history gives a low value.
double percent_state_change(std::uint64_t bits, int count);

/// Changes between neighbours among the newest 21 results.
int state_changes(std::uint64_t bits, int count);

enum class FlapChange { none, started, stopped };

/// Flapping starts when the percent state change reaches `flap_high` and stops when it falls
/// to `flap_low` or below.
FlapChange step_flapping(const QualityRules& rules, bool& flapping, double percent);

}  // namespace hv
