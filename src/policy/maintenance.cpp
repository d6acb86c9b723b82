#include "policy/maintenance.h"

namespace hv {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// Whether the window opens on the day `days` (days since the epoch) that is weekday `weekday`.
bool opens_on(const MaintenanceWindow& window, std::int64_t days, int weekday) {
    switch (window.day) {
        case MaintenanceWindow::Day::daily:
            return true;
        case MaintenanceWindow::Day::weekday:
            return window.weekday == weekday;
        case MaintenanceWindow::Day::date:
            return days_from_civil(window.year, window.month, window.mday) == days;
    }
    return false;
}

}  // namespace

bool in_window(const MaintenanceWindow& window, const std::tm& local) {
    const int opened = window.span.opened_days_ago(local.tm_hour * 60 + local.tm_min);
    if (opened < 0)
        return false;
    const std::int64_t today =
        days_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const int weekday = ((local.tm_wday % 7) + 7) % 7;
    // The morning part of a span past midnight belongs to the window of the day before.
    return opens_on(window, today - opened, (weekday + 7 - opened) % 7);
}

bool in_any_window(const MaintenanceList& list, const std::tm& local) {
    for (int i = 0; i < list.count && i < kMaxMaintenanceWindows; ++i) {
        if (in_window(list.windows[static_cast<std::size_t>(i)], local))
            return true;
    }
    return false;
}

}  // namespace hv
