// Maintenance windows (key `maintenance`) and snoozes: times in which a host is still checked
// but raises no alert.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/daily_span.h"

namespace hv {

/// One recurring or dated window of local wall-clock time, as "Sun 02:00-04:00",
/// "daily 23:00-01:00" or "2026-12-24 08:00-18:00". A window whose end is not after its start
/// runs past midnight into the next day.
struct MaintenanceWindow {
    enum class Day : std::int8_t { weekday, daily, date };
    Day day = Day::daily;
    std::int8_t weekday = 0;  ///< 0 Sunday .. 6 Saturday, for Day::weekday
    std::int16_t year = 0;    ///< for Day::date
    std::int8_t month = 0;    ///< 1..12, for Day::date
    std::int8_t mday = 0;     ///< 1..31, for Day::date
    DailySpan span;           ///< the time of day it is open; past midnight: into the next day

    bool operator==(const MaintenanceWindow&) const = default;
};

/// `maintenance` lines one host may have, and lines before the first host.
inline constexpr int kMaxMaintenanceWindows = 8;

/// The windows of one host block, or of the whole file.
struct MaintenanceList {
    std::array<MaintenanceWindow, kMaxMaintenanceWindows> windows{};
    std::int32_t count = 0;

    /// The same windows in the same order; entries past `count` do not count.
    bool operator==(const MaintenanceList& other) const {
        if (count != other.count)
            return false;
        for (std::int32_t i = 0; i < count; ++i)
            if (!(windows[static_cast<std::size_t>(i)] ==
                  other.windows[static_cast<std::size_t>(i)]))
                return false;
        return true;
    }
};

/// What -check says of a value parse_maintenance_window refuses.
inline constexpr std::string_view kMaintenanceFormatProblem =
    "maintenance must look like \"Sun 02:00-04:00\" (day Mon..Sun, daily or YYYY-MM-DD)";

/// Reads a `maintenance` value: a day (Mon..Sun in any letter case, "daily", or a date
/// YYYY-MM-DD that exists in the Gregorian calendar), one or more blanks, then a daily span as
/// DailySpan::parse reads it. False for anything else, `window` then unchanged.
bool parse_maintenance_window(std::string_view text, MaintenanceWindow& window);

/// Adds `window` to `list`; false when the list is full.
bool add_maintenance_window(MaintenanceList& list, const MaintenanceWindow& window);

/// The snoozes file in the working directory: written by -snooze and -unsnooze, read by run
/// mode at the start of every round and by -summary.
inline constexpr const char* kSnoozeFile = "hostvigil_snooze.json";

/// The word that snoozes every host.
inline constexpr std::string_view kSnoozeAll = "all";

/// Longest snooze: 30 days.
inline constexpr std::int64_t kMaxSnoozeSeconds = 30LL * 86400;

/// One snooze: the host text it names (or "all") is muted until `until` (epoch seconds).
struct Snooze {
    std::string target;
    std::int64_t until = 0;
    std::string reason;
};

/// Reads a snooze duration: a whole number followed by one unit, "m" minutes, "h" hours or
/// "d" days ("90m", "2h", "1d"). Returns the seconds, or -1 when the text is not such a
/// duration or comes to nothing or more than kMaxSnoozeSeconds.
std::int64_t parse_snooze_duration(std::string_view text);

}  // namespace hv
