/*
 * Builds the ReportView that the summary table, the JSON summary and the status page render, by
 * copying each host's record and history out of the host table. It also holds the helpers those
 * renderers share: state names, short durations, the staleness test, HTML and Prometheus-label
 * escaping, and the report file write. make_report_view runs first. mark_muted_hosts then fills
 * `muted` by position, so it relies on view.hosts still being in table order, starting at entry 1.
 */
#include "report/report_view.h"

#include "config/syntax.h"
#include "platform/files.h"
#include "policy/muting.h"

namespace hv {

ReportView make_report_view(const MonitorSettings& settings, const HostTable& table,
                            std::int64_t now) {
    ReportView view;
    view.station = std::string(settings.instance_name.view());
    view.interval = settings.interval;
    // Without `probe_set` the probe stays empty, and the reports then leave the probe line out.
    if (settings.probe_set)
        view.probe = settings.probe == ProbeKind::icmp ? "icmp" : "ping";
    // Both bounds are checked, so an uplink_count larger than the uplinks array never reads past
    // its end.
    for (int i = 0; i < settings.uplink_count && i < kMaxUplinks; ++i)
        view.uplinks.emplace_back(settings.uplinks[static_cast<std::size_t>(i)].view());
    // Clamps host_count into 0..kMaxHosts: -1 gives no hosts, and kMaxHosts + 5 gives kMaxHosts.
    const int count = settings.host_count < 0           ? 0
                      : settings.host_count > kMaxHosts ? kMaxHosts
                                                        : settings.host_count;
    view.hosts.reserve(static_cast<std::size_t>(count));
    // Table entries are numbered from 1, so table entry i lands at view.hosts[i - 1];
    // mark_muted_hosts maps back the same way.
    for (int i = 1; i <= count; ++i) {
        const HostRecord& record = table.at(i);
        const HostHistory& history = record.history;
        HostView host;
        host.host = std::string(record.host.view());
        host.state = history.state;
        host.fail_count = record.fail_count;
        host.alertcount = record.alertcount;
        host.since = record.state_since;
        host.last_check = record.last_check_time;
        host.rtt_us = history.last_rtt_us;
        host.availability = history.availability(now);
        // Ages run from the highest down to 0 so the string reads oldest first. With recent_count
        // 3, ages 2, 1 and 0 give three letters, with age 0's result last.
        for (int age = history.recent_count - 1; age >= 0; --age)
            host.recent += history.recent_up(age) ? 'U' : 'D';
        host.last_status = std::string(record.last_status.view());
        // A negative loss_percent means the quality was never judged. The figures then keep their
        // -1 defaults, and recent_rtt_us stays empty.
        host.quality_known = history.loss_percent >= 0;
        if (host.quality_known) {
            // Caps the loss at 100 so the exported value stays within 0 to 100.
            host.loss_percent = history.loss_percent > 100 ? 100 : history.loss_percent;
            host.rtt_median_us = history.rtt_median_us;
            host.rtt_max_us = history.rtt_max_us;
            host.rtt_jitter_us = history.rtt_jitter_us;
            // This count shadows the host count. It clamps recent_rtt_count into 0..kRecent so the
            // reads below stay inside recent_rtt_us.
            const int count = history.recent_rtt_count < 0 ? 0
                              : history.recent_rtt_count > HostHistory::kRecent
                                  ? HostHistory::kRecent
                                  : history.recent_rtt_count;
            // Uses the same highest-age-first walk as `recent`, so the list is oldest first.
            for (int age = count - 1; age >= 0; --age)
                host.recent_rtt_us.push_back(history.recent_rtt_us[static_cast<std::size_t>(age)]);
            host.rtt_sum_seconds = history.rtt_sum_seconds;
            host.rtt_replies = history.rtt_replies;
        }
        host.degraded = history.degraded;
        host.flapping = history.flapping;
        host.flap_watched = record.quality.flap_detection != 0;
        view.hosts.push_back(std::move(host));
    }
    return view;
}

void mark_muted_hosts(ReportView& view, const MonitorSettings& settings, const HostTable& table,
                      const std::vector<Snooze>& snoozes, std::int64_t now) {
    // Position i of the view is table entry i + 1, so the view must still hold the hosts in the
    // order make_report_view produced.
    for (std::size_t i = 0; i < view.hosts.size(); ++i) {
        const HostRecord& record = table.at(static_cast<int>(i) + 1);
        view.hosts[i].muted = muting_text(
            muting_at(settings.maintenance, record.maintenance, record.host.view(), snoozes, now));
    }
}

const char* state_name(HostCondition state) {
    switch (state) {
        case HostCondition::up:
            return "up";
        case HostCondition::down:
            return "down";
        case HostCondition::alert:
            return "alert";
        case HostCondition::unreachable:
            return "unreachable";
    }
    // Reached only for a value outside the four enumerators, which then reads as "up".
    return "up";
}

std::string short_duration(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    // Each unit is taken from what the larger unit leaves over. For 11532 s: 0 days, 3 hours and
    // 12 minutes, giving "3h12m". For 90061 s: 1 day and 1 hour, giving "1d1h". Only the two
    // largest nonzero units are shown.
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    if (days > 0)
        return std::to_string(days) + "d" + std::to_string(hours) + "h";
    if (hours > 0)
        return std::to_string(hours) + "h" + std::to_string(minutes) + "m";
    if (minutes > 0)
        return std::to_string(minutes) + "m";
    // Reached only below one minute: 45 gives "45s", and 0 or a clamped negative gives "0s".
    return std::to_string(seconds) + "s";
}

bool is_stale(const ReportView& view, std::int64_t now) {
    // A view with no round yet is always stale.
    if (view.last_round == 0)
        return true;
    // The round's duration is truncated to whole seconds, and one is added. Take an interval of 15
    // and 2500000 us: round_s is 3 and the limit is 36 s, so a round that started 37 s ago is
    // stale.
    const std::int64_t round_s = view.round_duration_us / 1000000 + 1;
    return now - view.last_round > 2 * (static_cast<std::int64_t>(view.interval) + round_s);
}

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The page is declared UTF-8; a host text from a configuration saved in a legacy code page
    // shows its stray bytes as U+FFFD instead of making the page invalid.
    for (char c : to_utf8_text(text)) {
        // Only these five ASCII bytes are replaced. Bytes of multi-byte UTF-8 characters are never
        // equal to them, so those bytes pass through unchanged.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string label_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each of the three characters becomes a two-character escape; for example, a"b becomes
        // a\"b and a line feed becomes \n.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool write_report_file(const char* path, const std::string& text) {
    return platform::replace_file_whole(path, text, platform::ReplacePolicy::regular_public);
}

}  // namespace hv
