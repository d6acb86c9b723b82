// Whether a wall-clock time lies inside a maintenance window.
#pragma once

#include <ctime>

#include "config/maintenance.h"

namespace hv {

/// True when the local wall-clock time `local` (tm_year, tm_mon, tm_mday, tm_wday, tm_hour,
/// tm_min are read) lies inside `window`: on the window's day from its start to its end, or,
/// for a window that runs past midnight, on the day after until its end. Windows are wall-clock
/// times, so on a day the clocks are put forward a window in the skipped hour never opens (or
/// opens only from the first time that exists), and on a day they are put back the repeated
/// hour is inside the window both times.
bool in_window(const MaintenanceWindow& window, const std::tm& local);

/// True when `local` lies inside any window of `list`.
bool in_any_window(const MaintenanceList& list, const std::tm& local);

}  // namespace hv
