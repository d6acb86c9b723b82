// The silence stage: when a host's notices are held back by a maintenance window or a snooze,
// and what the stage lets out once the mute ends. The host check, the reminders, -summary, the
// status page and the heartbeat all ask these functions, so they agree on who is muted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/maintenance.h"

namespace hv {

/// Why a host raises no alert now.
enum class MuteReason { none, maintenance, snoozed };

struct Muting {
    MuteReason reason = MuteReason::none;
    std::int64_t until = 0;  ///< for a snooze: when the last snooze naming the host ends

    bool muted() const { return reason != MuteReason::none; }
};

/// Whether host `host` may alert at `now` (epoch seconds): a snooze naming it or "all" with
/// `until` after `now` mutes it (the snooze is named even inside a window, since it tells an
/// end), else a window of `global` or `own` at the local time of `now` does. Of several
/// snoozes in force for the host, the one that ends last sets `until`, wherever it is listed.
Muting muting_at(const MaintenanceList& global, const MaintenanceList& own, std::string_view host,
                 const std::vector<Snooze>& snoozes, std::int64_t now);

/// "maintenance", "snoozed until <local time>" (as the event log writes times), or empty
/// when not muted: the reports' word for a muted host.
std::string muting_text(const Muting& muting);

/// How a lasting verdict of a host (flapping, degraded) changed at one check.
enum class LastingChange { none, started, ended };

/// What the silence stage makes of a lasting verdict at one check.
enum class Silenced {
    none,      ///< nothing to say
    start,     ///< raise the start notice now: a new start, or one held by a mute that has ended
    end,       ///< raise the end notice now: its start went out, so its end goes out too, muted
               ///< or not, as the recovery of an alert sent before a mute does
    held,      ///< a start while muted: held back, raised at the first check after the mute
               ///< while the verdict still holds
    withdrawn  ///< the verdict ended while its start was held: neither goes out
};

/// The silence stage for one lasting verdict: `change` at this check, `holds` whether the
/// verdict holds after it, `muted` whether the host is muted now. `held` is the host's lasting
/// mark that the start is held back (kept in the state file); the stage sets and clears it.
Silenced silence_lasting(LastingChange change, bool holds, bool muted, bool& held);

}  // namespace hv
