// A channel's quiet hours in the alert file: a daily span such as "22:00-07:00", local time.
#pragma once

#include <string>
#include <string_view>

#include "config/daily_span.h"

namespace hv {

/// A channel's quiet hours; not set: never quiet.
using QuietHours = DailySpan;

/// Reads a `*_quiet_hours` value as DailySpan::parse does.
inline bool parse_quiet_hours(std::string_view text, QuietHours& out) {
    return DailySpan::parse(text, out);
}

/// "22:00-07:00"; empty when not set.
inline std::string quiet_hours_text(const QuietHours& hours) {
    return hours.text();
}

}  // namespace hv
