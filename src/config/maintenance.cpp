/*
 * Parses `maintenance` values and snooze durations from text without allocating.
 * parse_maintenance_window splits the value at its first blank or tab. It reads the day part
 * through parse_day, which tries a weekday, then "daily", then a calendar date, and hands the rest
 * to DailySpan::parse. add_maintenance_window then files the result into a fixed-size list.
 */
#include "config/maintenance.h"

#include "config/syntax.h"

namespace hv {
namespace {

// Reads exactly `count` decimal digits starting at `at`; false when they run past the end or any
// is not a digit, `value` then holding a partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers must pass a month of 1..12; kDays is indexed by month - 1.
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

bool parse_day(std::string_view day, MaintenanceWindow& window) {
    static constexpr std::string_view kWeekdays[] = {"sun", "mon", "tue", "wed",
                                                     "thu", "fri", "sat"};
    for (int i = 0; i < 7; ++i) {
        if (equals_ignoring_case(day, kWeekdays[i])) {
            window.day = MaintenanceWindow::Day::weekday;
            window.weekday = static_cast<std::int8_t>(i);
            return true;
        }
    }
    if (equals_ignoring_case(day, "daily")) {
        window.day = MaintenanceWindow::Day::daily;
        return true;
    }
    int year = 0;
    int month = 0;
    int mday = 0;
    if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !digits(day, 0, 4, year) ||
        !digits(day, 5, 2, month) || !digits(day, 8, 2, mday))
        return false;
    // The month bounds are tested before days_in_month is called, so it never sees a month outside
    // 1..12.
    if (year < 1970 || month < 1 || month > 12 || mday < 1 || mday > days_in_month(year, month))
        return false;
    window.day = MaintenanceWindow::Day::date;
    window.year = static_cast<std::int16_t>(year);
    window.month = static_cast<std::int8_t>(month);
    window.mday = static_cast<std::int8_t>(mday);
    return true;
}

}  // namespace

bool parse_maintenance_window(std::string_view text, MaintenanceWindow& window) {
    const std::size_t blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos)
        return false;
    // Parsed into a copy so `window` stays unchanged when any part fails.
    MaintenanceWindow parsed;
    if (!parse_day(text.substr(0, blank), parsed))
        return false;
    // Skips the whole run of blanks; text after the span, such as a trailing word, is left to
    // DailySpan::parse to refuse.
    const std::size_t times = text.find_first_not_of(" \t", blank);
    if (times == std::string_view::npos)
        return false;
    if (!DailySpan::parse(text.substr(times), parsed.span))
        return false;
    window = parsed;
    return true;
}

bool add_maintenance_window(MaintenanceList& list, const MaintenanceWindow& window) {
    if (list.count >= kMaxMaintenanceWindows)
        return false;
    list.windows[static_cast<std::size_t>(list.count++)] = window;
    return true;
}

std::int64_t parse_snooze_duration(std::string_view text) {
    // At most seven digits plus the unit, so number * unit stays far inside int64. Example: "30d"
    // is 2592000 seconds, exactly kMaxSnoozeSeconds, and is accepted; "721h" is 2595600 and is
    // refused; "0m" is 0 and is refused.
    if (text.size() < 2 || text.size() > 8)
        return -1;
    std::int64_t unit = 0;
    switch (text.back()) {
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return -1;
    }
    std::int64_t number = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        number = number * 10 + (text[i] - '0');
    }
    const std::int64_t seconds = number * unit;
    return seconds <= 0 || seconds > kMaxSnoozeSeconds ? -1 : seconds;
}

}  // namespace hv
