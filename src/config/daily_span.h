// A span of local wall-clock time that comes back every day, such as "22:00-07:00": the clock
// part of maintenance windows and of quiet hours.
#pragma once

#include <string>
#include <string_view>

namespace hv {

inline constexpr int kMinutesPerDay = 1440;

/// A daily span of local wall-clock time, from minute `start` (included) to minute `end` (not
/// included). A span whose end is not after its start runs past midnight into the next day.
struct DailySpan {
    int start = -1;  ///< minute of the day it opens, 0-1439; -1: no span
    int end = -1;    ///< minute of the day it closes, 0-1440 (1440 is "24:00")

    /// False for a span never set.
    bool set() const { return start >= 0; }

    /// Reads "HH:MM-HH:MM": two-digit hours 00-23 and minutes 00-59 (the end may be 24:00),
    /// blanks allowed around the dash and around the whole, start and end different. False for
    /// anything else, `span` then unchanged.
    static bool parse(std::string_view text, DailySpan& span);

    /// On which day the part of the span that holds `minute` (0-1439) opened: 0 today, 1 the
    /// day before (the morning part of a span that runs past midnight); -1 when `minute` is
    /// outside the span.
    int opened_days_ago(int minute) const;

    /// True when `minute` (0-1439) lies inside the span.
    bool contains(int minute) const { return opened_days_ago(minute) >= 0; }

    /// On which day the part of the span that holds `minute` ends, at minute `end`: 0 today,
    /// 1 tomorrow; -1 when `minute` is outside the span.
    int ends_days_ahead(int minute) const;

    /// "22:00-07:00"; empty when not set.
    std::string text() const;

    bool operator==(const DailySpan&) const = default;
};

}  // namespace hv
