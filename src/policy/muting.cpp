/*
 * Decides whether a host is muted at a moment and why, gives the reports their word for it, and
 * runs the silence stage for lasting verdicts. muting_at looks at snoozes first, so a snooze that
 * names the host wins over a maintenance window. It reads the windows only when no snooze applies.
 * silence_lasting keeps the caller's held mark from check to check: a start while muted sets it,
 * and a replayed, withdrawn or stale start clears it.
 */
#include "policy/muting.h"

#include "output/timestamp.h"
#include "platform/clock.h"
#include "policy/maintenance.h"

namespace hv {

Muting muting_at(const MaintenanceList& global, const MaintenanceList& own, std::string_view host,
                 const std::vector<Snooze>& snoozes, std::int64_t now) {
    Muting muting;
    // Keeps the latest end among the snoozes still in force; muting.until starts at 0, so snoozes
    // ending at 2000 and 3000 give 3000 in either order.
    for (const Snooze& snooze : snoozes) {
        if (snooze.until > now && (snooze.target == host || snooze.target == kSnoozeAll) &&
            snooze.until > muting.until) {
            muting.reason = MuteReason::snoozed;
            muting.until = snooze.until;
        }
    }
    // With no windows in either list, the local-time conversion is skipped.
    if (muting.muted() || (global.count == 0 && own.count == 0))
        return muting;
    const std::tm local = platform::local_time(static_cast<std::time_t>(now));
    if (in_any_window(global, local) || in_any_window(own, local))
        muting.reason = MuteReason::maintenance;
    return muting;
}

std::string muting_text(const Muting& muting) {
    switch (muting.reason) {
        case MuteReason::none:
            break;
        case MuteReason::maintenance:
            return "maintenance";
        case MuteReason::snoozed:
            return std::string("snoozed until ") +
                   format_timestamp(static_cast<std::time_t>(muting.until)).c_str();
    }
    return {};
}

Silenced silence_lasting(LastingChange change, bool holds, bool muted, bool& held) {
    switch (change) {
        case LastingChange::started:
            // An unmuted start also clears any mark left over, so its later end goes out.
            held = muted;
            return muted ? Silenced::held : Silenced::start;
        case LastingChange::ended:
            // A held start means neither notice went out, so its end is swallowed too; otherwise
            // the end goes out even while muted.
            if (held) {
                held = false;
                return Silenced::withdrawn;
            }
            return Silenced::end;
        case LastingChange::none:
            break;
    }
    if (!held)
        return Silenced::none;
    // A mark left from a verdict that no longer holds (a rule taken out, a restart) says
    // nothing more.
    if (!holds) {
        held = false;
        return Silenced::none;
    }
    // Still muted: the mark stays and the start waits for a later check.
    if (muted)
        return Silenced::none;
    // The mute has ended and the verdict still holds: the held start goes out once.
    held = false;
    return Silenced::start;
}

}  // namespace hv
