/*
 * Moves per-host monitoring state between the live HostTable and a state::Snapshot for saving and
 * restarting. capture_hosts copies each record into a HostState keyed by host text plus occurrence
 * number, so repeated host lines keep separate states; restore_hosts matches saved states back by
 * the same key and returns pending notices per host index, index 0 holding the snapshot's own
 * list. Bit windows are saved as character strings oldest first and rebuilt by shifting each
 * character in, and quality fields move only when the host's current rules use them. Saved states
 * without a matching host go to the caller through `dropped`.
 */
#include "state/host_state.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace hv::state {
namespace {

// Walks ages from oldest to newest, so `recent` reads oldest first; hour buckets never used or
// with no checks are left out.
void capture_history(const HostHistory& history, HostState& host) {
    host.last_rtt_us = history.last_rtt_us;
    for (int age = history.recent_count - 1; age >= 0; --age)
        host.recent += history.recent_up(age) ? 'U' : 'D';
    for (const HourBucket& bucket : history.hours) {
        if (bucket.hour >= 0 && bucket.checks > 0)
            host.hours.push_back({bucket.hour, bucket.checks, bucket.up});
    }
}

// The quality figures and the confirmation counters are kept only for a host whose rules use
// them, so a host without the rules writes the record it always wrote, and a rule taken out of
// the configuration leaves no stale "degraded" or window behind after a restart or reload.
void capture_quality(const HostRecord& record, HostState& host) {
    const HostHistory& history = record.history;
    const QualityRules& rules = record.quality;
    if (rules.judges_quality()) {
        host.loss_percent = history.loss_percent;
        host.rtt_median_us = history.rtt_median_us;
        host.rtt_max_us = history.rtt_max_us;
        host.rtt_jitter_us = history.rtt_jitter_us;
        // Clamped so a stray count cannot index past the kRecent entries.
        const int count = std::clamp(history.recent_rtt_count, 0, HostHistory::kRecent);
        for (int age = count - 1; age >= 0; --age)
            host.recent_rtt_us.push_back(history.recent_rtt_us[static_cast<std::size_t>(age)]);
        host.degraded = history.degraded;
        host.degraded_held = record.degraded_held;
        // A negative run is saved as 0.
        host.quality_run = record.quality_run > 0 ? record.quality_run : 0;
    }
    if (rules.flap_detection != 0) {
        host.flapping = history.flapping;
        host.flapping_held = record.flapping_held;
    }
    if (rules.alertwindow > 0) {
        // Example: window_count 3, bits 0b011 gives "UFF", oldest first, the newest check in bit 0
        // ending last.
        const int count = std::clamp(record.window_count, 0, kMaxAlertWindow);
        for (int age = count - 1; age >= 0; --age)
            host.window += ((record.window_bits >> age) & 1u) != 0 ? 'F' : 'U';
    }
    // Kept only while an alert is outstanding and recovery needs more than one good check.
    if (record.alert_sent != 0 && rules.recovercount > 1 && record.recover_run > 0)
        host.recovering = record.recover_run;
}

// The saved lists go back oldest first, so the newest ends first (or in bit 0) again; a window
// longer than the host's `alertwindow` now keeps its newest checks.
void restore_quality(const HostState& host, HostRecord& record) {
    HostHistory& history = record.history;
    const QualityRules& rules = record.quality;
    if (rules.judges_quality()) {
        history.loss_percent = host.loss_percent;
        history.rtt_median_us = host.rtt_median_us;
        history.rtt_max_us = host.rtt_max_us;
        history.rtt_jitter_us = host.rtt_jitter_us;
        history.recent_rtt_count = 0;
        const std::size_t count =
            std::min(host.recent_rtt_us.size(), static_cast<std::size_t>(HostHistory::kRecent));
        // The last saved value is the newest, so it goes to index 0; with more than kRecent saved,
        // only the newest kRecent are kept.
        for (std::size_t age = 0; age < count; ++age) {
            history.recent_rtt_us[age] = host.recent_rtt_us[host.recent_rtt_us.size() - 1 - age];
            ++history.recent_rtt_count;
        }
        history.degraded = host.degraded;
        record.degraded_held = host.degraded_held;
        record.quality_run = host.quality_run;
    }
    if (rules.flap_detection != 0) {
        history.flapping = host.flapping;
        record.flapping_held = host.flapping_held;
    }
    if (rules.alertwindow > 0) {
        record.window_bits = 0;
        record.window_count = 0;
        // Example: alertwindow 3 and saved "FFUF" shift in as 1101, count stops at 3, and the mask
        // leaves 101: the three newest, the last 'F' in bit 0.
        const int keep = std::min(rules.alertwindow, kMaxAlertWindow);
        for (char c : host.window) {
            record.window_bits = (record.window_bits << 1) | (c == 'F' ? 1u : 0u);
            if (record.window_count < keep)
                ++record.window_count;
        }
        // A shift by 64 would be undefined in C++, hence the guard.
        if (record.window_count < 64)
            record.window_bits &= (std::uint64_t{1} << record.window_count) - 1;
    }
    if (host.alert_outstanding && rules.recovercount > 1)
        record.recover_run = host.recovering;
}

// The saved results go back oldest first, so the newest ends in bit 0 again; hour counts go
// to the bucket of their hour, the newest hour winning a shared bucket.
void restore_history(const HostState& host, HostHistory& history) {
    history.last_rtt_us = host.last_rtt_us;
    history.recent_bits = 0;
    history.recent_count = 0;
    for (char c : host.recent) {
        history.recent_bits = (history.recent_bits << 1) | (c == 'U' ? 1u : 0u);
        // The count stops at kRecent while every character is still shifted in.
        if (history.recent_count < HostHistory::kRecent)
            ++history.recent_count;
    }
    for (const HourCount& hour : host.hours) {
        HourBucket& bucket =
            history.hours[static_cast<std::size_t>(hour.hour % HostHistory::kHours)];
        // A bucket already holding this hour or a newer one is left alone, so of two entries for
        // one hour the first read wins.
        if (bucket.hour >= hour.hour)
            continue;
        // Saved counts are 64-bit; they are capped to fit the 32-bit bucket fields.
        const std::int64_t limit = UINT32_MAX;
        bucket.hour = hour.hour;
        bucket.checks = static_cast<std::uint32_t>(hour.checks > limit ? limit : hour.checks);
        bucket.up = static_cast<std::uint32_t>(hour.up > limit ? limit : hour.up);
    }
    // Priority: outstanding alert, then unreachable, then down when any failure is counted, else
    // up.
    history.state = host.alert_outstanding ? HostCondition::alert
                    : host.unreachable     ? HostCondition::unreachable
                    : host.fail_count > 0  ? HostCondition::down
                                           : HostCondition::up;
}

}  // namespace

// Numbers each host text's appearances from 1, in table order: hosts a, b, a give (a,1), (b,1),
// (a,2). Entry i - 1 belongs to host i.
std::vector<HostKey> host_keys(const HostTable& table, int host_count) {
    std::vector<HostKey> keys;
    std::map<std::string, std::int32_t> seen;
    for (int i = 1; i <= host_count; ++i) {
        std::string text(table.at(i).host.view());
        keys.emplace_back(text, ++seen[text]);
    }
    return keys;
}

Snapshot capture_hosts(const HostTable& table, int host_count) {
    Snapshot snapshot;
    std::vector<HostKey> keys = host_keys(table, host_count);
    for (int i = 1; i <= host_count; ++i) {
        const HostRecord& record = table.at(i);
        HostState host;
        host.host = keys[static_cast<std::size_t>(i - 1)].first;
        host.occurrence = keys[static_cast<std::size_t>(i - 1)].second;
        host.fail_count = record.fail_count;
        host.alert_outstanding = record.alert_sent != 0;
        host.unreachable = record.unreachable != 0;
        host.state_since = record.state_since;
        host.last_check = record.last_check_time;
        host.last_result = std::string(record.last_status.view());
        // Alert details are saved only while an alert is outstanding.
        if (record.alert_sent != 0) {
            host.alert_time = record.alert_time;
            host.alert_text = std::string(record.alert_text.view());
            host.reminders = record.reminders;
            host.last_reminder = record.last_reminder;
            host.escalated = record.escalated != 0;
        }
        capture_history(record.history, host);
        capture_quality(record, host);
        snapshot.hosts.push_back(std::move(host));
    }
    return snapshot;
}

std::vector<std::vector<PendingNotice>> restore_hosts(HostTable& table, int host_count,
                                                      Snapshot snapshot,
                                                      std::vector<HostState>* dropped) {
    // Pointers into the by-value `snapshot`, which lives until the function returns; if two saved
    // states share a key, emplace keeps the first.
    std::map<HostKey, HostState*> saved;
    for (HostState& host : snapshot.hosts)
        saved.emplace(HostKey{host.host, host.occurrence}, &host);

    // One slot per host index plus slot 0 for notices not tied to a host.
    std::vector<std::vector<PendingNotice>> pending(static_cast<std::size_t>(host_count) + 1);
    pending[0] = std::move(snapshot.pending);
    std::vector<HostKey> keys = host_keys(table, host_count);
    for (int i = 1; i <= host_count; ++i) {
        auto it = saved.find(keys[static_cast<std::size_t>(i - 1)]);
        if (it == saved.end())
            continue;
        HostState& host = *it->second;
        // Matched entries are erased, so whatever is left in `saved` afterwards had no host.
        saved.erase(it);
        HostRecord& record = table.at(i);
        record.fail_count = host.fail_count;
        record.alert_sent = host.alert_outstanding ? 1 : 0;
        // A host no longer behind any parent cannot be unreachable: it fails on its own.
        record.unreachable = host.unreachable && record.parent_count > 0 ? 1 : 0;
        record.state_since = host.state_since;
        record.last_check_time = host.last_check;
        record.last_status.assign(host.last_result);
        // Without an outstanding alert, the record's own alert fields keep the values they already
        // had.
        if (host.alert_outstanding) {
            record.alert_time = host.alert_time;
            record.alert_text.assign(host.alert_text);
            record.reminders = host.reminders;
            record.last_reminder = host.last_reminder;
            record.escalated = host.escalated ? 1 : 0;
        }
        restore_history(host, record.history);
        restore_quality(host, record);
        pending[static_cast<std::size_t>(i)] = std::move(host.pending);
    }
    if (dropped != nullptr) {
        // Unmatched states are handed over in key order, not file order.
        for (auto& [key, host] : saved)
            dropped->push_back(std::move(*host));
    }
    return pending;
}

}  // namespace hv::state
