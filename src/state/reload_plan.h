// What reading the configuration files again changes for a running instance: which hosts stay
// (with their state), which go, which are new, and the one event-log line that says so.
#pragma once

#include <string>
#include <vector>

#include "config/monitor_config.h"

namespace hv::state {

/// How the hosts of the running table map onto those of a freshly loaded one.
struct HostChanges {
    /// Per host number of the running table (element 0 unused): its number in the fresh
    /// table, 0 when it is gone.
    std::vector<int> new_index;
    int added = 0;    ///< hosts of the fresh table with no match in the running one
    int removed = 0;  ///< hosts of the running table with no match in the fresh one
    int changed = 0;  ///< kept hosts whose own keys (timeoutsec, alertcount, ...) differ
};

/// Matches hosts by their text and their occurrence among equal texts, as the state file does,
/// and gives every kept host of `fresh` the run-time state of its match in `running`: failure
/// count, outstanding alert, times, last result and history. New hosts keep their fresh state;
/// configuration fields, parents and child counts are those of `fresh`. Main thread, no check
/// running.
HostChanges carry_hosts(const HostTable& running, int running_count, HostTable& fresh,
                        int fresh_count);

/// The event-log line of an accepted reload: "reload: no change", or "reload: " followed by
/// what changed, joined by ", ": "N host(s) added", "N host(s) removed", "N host(s) changed",
/// each changed global setting as "<key> <old> -> <new>" (an empty text shows as "(none)"),
/// and "alert settings changed".
std::string describe_reload(const MonitorSettings& running, const MonitorSettings& fresh,
                            const HostChanges& hosts, bool alerts_changed);

}  // namespace hv::state
