// When a host may alert: not inside one of its maintenance windows, not while snoozed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

/// Why a host raises no alert now.
enum class MuteReason { none, maintenance, snoozed };

struct Muting {
    MuteReason reason = MuteReason::none;
    std::int64_t until = 0;  ///< for a snooze: when the last snooze naming the host ends
};

/// Whether host `host` may alert at `now` (epoch seconds): a snooze naming it or "all" with
/// `until` after `now` mutes it (the snooze is named even inside a window, since it tells an
/// end), else a window of `global` or `own` at the local time of `now` does.
Muting muting_at(const MaintenanceList& global, const MaintenanceList& own, std::string_view host,
                 const std::vector<Snooze>& snoozes, std::int64_t now);

/// "maintenance", "snoozed until <local time>" (as the event log writes times), or empty
/// when not muted: the reports' word for a muted host.
std::string muting_text(const Muting& muting);

}  // namespace hv
