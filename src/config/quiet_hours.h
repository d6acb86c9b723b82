// The text of a channel's quiet hours in the alert file: "HH:MM-HH:MM", local time.
#pragma once

#include <string>
#include <string_view>

namespace hv {

/// A daily span of local wall-clock time; it runs past midnight when `end` is before `start`.
struct QuietHours {
    int start = -1;  ///< minute of the day, 0-1439; -1: no quiet hours
    int end = -1;    ///< minute of the day it ends (not included)
    bool set() const { return start >= 0; }
};

/// Reads "22:00-07:00" (two-digit hours 00-23 and minutes 00-59, spaces around the dash
/// allowed). False for anything else, and for a start equal to its end.
bool parse_quiet_hours(std::string_view text, QuietHours& out);

/// "22:00-07:00"; empty when not set.
std::string quiet_hours_text(const QuietHours& hours);

}  // namespace hv
