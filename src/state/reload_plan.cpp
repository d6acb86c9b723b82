/*
 * Matches the hosts of a running table to those of a freshly loaded one by their text and their
 * occurrence among equal texts, and builds the one event-log line that reports a reload.
 * carry_hosts maps each fresh key to its host number and walks the running hosts to fill
 * `new_index` and count removed and changed hosts. It copies directly the marks the state file
 * does not hold, then passes the rest of the run-time state through capture_hosts and
 * restore_hosts. describe_reload only reads: it takes the HostChanges from carry_hosts and the two
 * settings.
 */
#include "state/reload_plan.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "state/host_state.h"

namespace hv::state {
namespace {

// The parents of a host by their texts: host numbers shift when hosts come and go.
std::vector<std::string_view> parent_texts(const HostTable& table, const HostRecord& record) {
    std::vector<std::string_view> texts;
    // `parents` holds host numbers of the same table, so each one is looked up in that table.
    // Comparing texts means a parent that only moved to another number is no change.
    for (int p = 0; p < record.parent_count; ++p)
        texts.push_back(table.at(record.parents[static_cast<std::size_t>(p)]).host.view());
    return texts;
}

// True when every configured key of the two records matches. Parents are compared as ordered text
// lists, so listing the same parents in another order counts as a change.
bool same_host_keys(const HostTable& a_table, const HostRecord& a, const HostTable& b_table,
                    const HostRecord& b) {
    return a.timeoutsec == b.timeoutsec && a.alertcount == b.alertcount &&
           a.tcpfallback == b.tcpfallback && a.pinglossmsg.view() == b.pinglossmsg.view() &&
           a.pingbackmsg.view() == b.pingbackmsg.view() && a.quality == b.quality &&
           a.remind_minutes == b.remind_minutes && a.maintenance == b.maintenance &&
           parent_texts(a_table, a) == parent_texts(b_table, b);
}

std::vector<std::string_view> uplink_texts(const MonitorSettings& settings) {
    std::vector<std::string_view> texts;
    for (int i = 0; i < settings.uplink_count; ++i)
        texts.push_back(settings.uplinks[static_cast<std::size_t>(i)].view());
    return texts;
}

// For example, plural(1, "added") gives "1 host added" and plural(2, "removed") gives "2 hosts
// removed".
std::string plural(int count, const char* what) {
    return std::to_string(count) + (count == 1 ? " host " : " hosts ") + what;
}

// An empty setting shows as "(none)", as in "status_page (none) -> status.html".
std::string shown(std::string_view text) {
    return text.empty() ? std::string("(none)") : std::string(text);
}

// Any schedule other than `window` is named "batch".
const char* schedule_name(RoundSchedule schedule) {
    return schedule == RoundSchedule::window ? "window" : "batch";
}

}  // namespace

HostChanges carry_hosts(const HostTable& running, int running_count, HostTable& fresh,
                        int fresh_count) {
    HostChanges changes;
    // The vector is indexed by 1-based host number, so it needs one extra element; the 0 left in a
    // slot marks a host that is gone.
    changes.new_index.assign(static_cast<std::size_t>(running_count) + 1, 0);
    // If a key appeared twice, emplace would keep the first host number it met.
    std::map<HostKey, int> fresh_numbers;
    const std::vector<HostKey> fresh_keys = host_keys(fresh, fresh_count);
    for (int i = 1; i <= fresh_count; ++i)
        fresh_numbers.emplace(fresh_keys[static_cast<std::size_t>(i - 1)], i);
    const std::vector<HostKey> running_keys = host_keys(running, running_count);
    for (int i = 1; i <= running_count; ++i) {
        auto it = fresh_numbers.find(running_keys[static_cast<std::size_t>(i - 1)]);
        if (it == fresh_numbers.end()) {
            ++changes.removed;
            continue;
        }
        changes.new_index[static_cast<std::size_t>(i)] = it->second;
        const HostRecord& before = running.at(i);
        HostRecord& after = fresh.at(it->second);
        // Only kept hosts are compared, so a host is never counted both as removed or added and as
        // changed.
        if (!same_host_keys(running, before, fresh, after))
            ++changes.changed;
        // The outage's log marks go along, so a kept host does not log its trouble twice.
        after.name_failed = before.name_failed;
        after.lookup_pending = before.lookup_pending;
        // Not in the state file, which a new run reads with no wall-clock step behind it.
        after.steps_at_since = before.steps_at_since;
    }
    // Fresh hosts minus kept ones. For example, 4 running hosts with 2 removed leave 2 kept, so a
    // fresh table of 3 has 1 added.
    changes.added = fresh_count - (running_count - changes.removed);
    // The same mapping the state file uses carries the rest of the run-time fields.
    restore_hosts(fresh, fresh_count, capture_hosts(running, running_count));
    return changes;
}

// Parts come in a fixed order: the host counts first, then each setting in the order of the calls
// below, whatever order the settings were edited in.
std::string describe_reload(const MonitorSettings& running, const MonitorSettings& fresh,
                            const HostChanges& hosts, bool alerts_changed) {
    std::vector<std::string> parts;
    if (hosts.added > 0)
        parts.push_back(plural(hosts.added, "added"));
    if (hosts.removed > 0)
        parts.push_back(plural(hosts.removed, "removed"));
    if (hosts.changed > 0)
        parts.push_back(plural(hosts.changed, "changed"));
    // Adds a part only when the value differs, as "interval 30 -> 15".
    auto number = [&parts](const char* key, std::int32_t before, std::int32_t after) {
        if (before != after)
            parts.push_back(std::string(key) + " " + std::to_string(before) + " -> " +
                            std::to_string(after));
    };
    auto text = [&parts](const char* key, std::string_view before, std::string_view after) {
        if (before != after)
            parts.push_back(std::string(key) + " " + shown(before) + " -> " + shown(after));
    };
    number("interval", running.interval, fresh.interval);
    number("fast_retry_interval", running.fast_retry_interval, fresh.fast_retry_interval);
    number("pingcount", running.pingcount, fresh.pingcount);
    number("workers", running.workers, fresh.workers);
    text("schedule", schedule_name(running.schedule), schedule_name(fresh.schedule));
    text("instance_name", running.instance_name.view(), fresh.instance_name.view());
    text("status_page", running.status_page.view(), fresh.status_page.view());
    text("metrics_file", running.metrics_file.view(), fresh.metrics_file.view());
    number("group_seconds", running.group_seconds, fresh.group_seconds);
    // Uplinks are compared as ordered text lists and reported only by name, without their values.
    if (uplink_texts(running) != uplink_texts(fresh))
        parts.push_back("uplinks changed");
    // Maintenance windows and quality rules are compared whole and reported only by name.
    if (!(running.maintenance == fresh.maintenance))
        parts.push_back("maintenance changed");
    if (!(running.quality == fresh.quality))
        parts.push_back("quality rules changed");
    if (alerts_changed)
        parts.push_back("alert settings changed");
    if (parts.empty())
        return "reload: no change";
    std::string line = "reload: ";
    // Joins the parts with ", ", putting no separator before the first.
    for (std::size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? "" : ", ") + parts[i];
    return line;
}

}  // namespace hv::state
