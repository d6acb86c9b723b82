// What the reports show: the hosts' states and the instance's last round, gathered once and
// rendered as the summary table, the status page or the metrics file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/host_history.h"
#include "config/monitor_config.h"

namespace hv {

/// One host as the reports show it. Times are seconds since the epoch, 0 when not yet.
struct HostView {
    std::string host;
    HostCondition state = HostCondition::up;
    std::int32_t fail_count = 0;
    std::int32_t alertcount = 0;
    std::int64_t since = 0;       ///< when the host entered `state`
    std::int64_t last_check = 0;  ///< when its last check ended
    std::int64_t rtt_us = -1;     ///< last average round trip in microseconds; -1 unknown
    double availability = -1;     ///< share of good checks in the last 24 hours; -1 none
    std::string recent;           ///< up to 60 results, oldest first: 'U' up, 'D' down
    std::string last_status;      ///< status text of the last check
    /// "maintenance" or "snoozed until <time>" while the host raises no alert; empty otherwise
    std::string muted;
    /// The connection quality of a host whose loss or round trip is judged: known once its
    /// first check was judged. Without it the figures below are not shown or exported.
    bool quality_known = false;
    std::int32_t loss_percent = -1;   ///< echo requests the last check lost, 0 to 100
    std::int64_t rtt_median_us = -1;  ///< median round trip of the last check's replies; -1 none
    std::int64_t rtt_max_us = -1;     ///< slowest reply of the last check; -1 none
    std::int64_t rtt_jitter_us = -1;  ///< mean step between consecutive replies; -1 none
    /// median round trips of the recent checks, oldest first; -1 for a check without a reply
    std::vector<std::int32_t> recent_rtt_us;
    double rtt_sum_seconds = 0;     ///< every reply's round trip since the start, added up
    std::uint64_t rtt_replies = 0;  ///< replies added into rtt_sum_seconds
    bool degraded = false;          ///< its quality is judged degraded
    bool flapping = false;          ///< it changes state too often for alerts and recoveries
    bool flap_watched = false;      ///< flap detection is on for it
};

/// Sends of one channel with one outcome ("ok" or "failed").
struct SendCount {
    std::string channel;
    std::string result;
    std::uint64_t count = 0;
};

/// Everything the reports show of one instance.
struct ReportView {
    std::string station;                 ///< the instance name
    std::int32_t interval = 15;          ///< seconds between rounds
    std::int64_t last_round = 0;         ///< when the last round started; 0 none yet
    std::int64_t round_duration_us = 0;  ///< how long that round's checks took
    std::vector<HostView> hosts;         ///< in configuration order
    std::vector<SendCount> sends;
    std::vector<std::string> uplinks;  ///< the monitor's own uplinks, in configuration order
    std::int64_t offline_since = 0;    ///< when the monitor's own link went away; 0 online
    /// The `probe` key's value ("ping" or "icmp"); empty when the file has none, and the
    /// reports then say nothing of it.
    std::string probe;
};

/// The hosts of `table` with their run-time fields, judged at `now` (for the availability).
/// The uplinks come from `settings`; the round, send and offline fields are left for the
/// caller. The caller holds the host-state lock
/// or knows that no check runs.
ReportView make_report_view(const MonitorSettings& settings, const HostTable& table,
                            std::int64_t now);

/// Sets `muted` of every host of `view` (made from `table`) at `now`: the maintenance windows
/// of `settings` and of each host, and `snoozes`.
void mark_muted_hosts(ReportView& view, const MonitorSettings& settings, const HostTable& table,
                      const std::vector<Snooze>& snoozes, std::int64_t now);

/// "up", "down", "alert" or "unreachable".
const char* state_name(HostCondition state);

/// A short duration such as "45s", "12m", "3h12m" or "2d4h"; negative spans read as "0s".
std::string short_duration(std::int64_t seconds);

/// True when the view is older than two rounds at `now`: its last round started more than
/// 2 x (interval + round duration) seconds ago, so no instance is updating it.
bool is_stale(const ReportView& view, std::int64_t now);

/// The aligned table of the -summary command, one line per host, with a header line and,
/// when the view is stale, a line saying so.
std::string render_summary(const ReportView& view, std::int64_t now);

/// The version of the JSON summary: bumped only when a key is renamed or removed or a value
/// changes its meaning; new keys are added without a bump.
inline constexpr int kSummaryFormat = 1;

/// The -summary view as one JSON object on one line (valid UTF-8, ending in a line feed): the
/// instance, its send counts and every host in configuration order. Times are whole seconds
/// since the epoch; a time, figure or text that is not known is null.
std::string render_summary_json(const ReportView& view, std::int64_t now);

/// The self-contained HTML status page: inline CSS and SVG, no scripts, no external
/// resources, a refresh of one interval. Every text is HTML-escaped.
std::string render_status_page(const ReportView& view, std::int64_t now);

/// The Prometheus text exposition of the view, for node_exporter's textfile collector.
std::string render_metrics(const ReportView& view);

/// `text` as valid UTF-8 (stray bytes become U+FFFD) with &, <, >, " and ' replaced by HTML
/// character references.
std::string html_escape(const std::string& text);

/// `text` as a Prometheus label value: backslash, double quote and line feed escaped.
std::string label_escape(const std::string& text);

/// Writes a rendered report to `path` atomically; false when the file was left as it was. A
/// symbolic link, directory or device at `path` is refused, never written through.
bool write_report_file(const char* path, const std::string& text);

}  // namespace hv
