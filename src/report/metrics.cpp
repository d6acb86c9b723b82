#include <cstdio>
#include <set>

#include "config/syntax.h"
#include "report/report_view.h"

namespace hv {
namespace {

void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string whole(std::int64_t value) {
    return std::to_string(value);
}

// A label value as the collector takes it: valid UTF-8 (a host text or station name in a legacy
// code page would make it refuse the whole file; stray bytes become U+FFFD), escaped.
std::string label_value(const std::string& text) {
    return label_escape(to_utf8_text(text));
}

struct HostSample {
    std::string labels;
    const HostView* host;
};

std::int64_t state_value(HostCondition state) {
    switch (state) {
        case HostCondition::up:
            return 0;
        case HostCondition::down:
            return 1;
        case HostCondition::alert:
            return 2;
        case HostCondition::unreachable:
            return 3;
    }
    return 0;
}

// `labels` ("{station=...,host=...}") with one more label.
std::string with_label(const std::string& labels, const char* name, const char* value) {
    return labels.substr(0, labels.size() - 1) + "," + name + "=\"" + value + "\"}";
}

// The connection quality of the hosts whose loss or round trip is judged. A family is written
// only when some host has a sample in it, so without the quality rules the file is the one it
// always was. The round trips are a summary: the last check's median and slowest reply as the
// 0.5 and 1 quantiles (NaN after a check without a reply), and every reply since the start in
// _sum and _count. Its name differs from the gauge of the average round trip, which keeps its
// meaning for every host.
void add_quality_families(std::string& out, const std::vector<HostSample>& hosts) {
    bool known = false;
    bool watched = false;
    for (const HostSample& s : hosts) {
        known = known || s.host->quality_known;
        watched = watched || s.host->quality_known || s.host->flap_watched;
    }
    if (known) {
        family(out, "hostvigil_host_loss_ratio", "gauge",
               "Share of the echo requests of the host's last check that got no reply, 0 to 1.");
        for (const HostSample& s : hosts) {
            if (s.host->quality_known)
                out += "hostvigil_host_loss_ratio" + s.labels + " " +
                       number(static_cast<double>(s.host->loss_percent) / 100.0) + "\n";
        }
        family(out, "hostvigil_host_ping_rtt_seconds", "summary",
               "Round trips of the host's ping replies: median and slowest of the last check, "
               "sum and count since the start.");
        for (const HostSample& s : hosts) {
            const HostView& h = *s.host;
            if (!h.quality_known)
                continue;
            const bool replies = h.rtt_median_us >= 0 && h.rtt_max_us >= 0;
            const std::string median =
                replies ? number(static_cast<double>(h.rtt_median_us) / 1e6) : "NaN";
            const std::string slowest =
                replies ? number(static_cast<double>(h.rtt_max_us) / 1e6) : "NaN";
            out += "hostvigil_host_ping_rtt_seconds" + with_label(s.labels, "quantile", "0.5") +
                   " " + median + "\n";
            out += "hostvigil_host_ping_rtt_seconds" + with_label(s.labels, "quantile", "1") + " " +
                   slowest + "\n";
            out += "hostvigil_host_ping_rtt_seconds_sum" + s.labels + " " +
                   number(h.rtt_sum_seconds) + "\n";
            out += "hostvigil_host_ping_rtt_seconds_count" + s.labels + " " +
                   std::to_string(h.rtt_replies) + "\n";
        }
        family(out, "hostvigil_host_degraded", "gauge",
               "1 while the host's loss or round trip is judged degraded.");
        for (const HostSample& s : hosts) {
            if (s.host->quality_known)
                out += "hostvigil_host_degraded" + s.labels + (s.host->degraded ? " 1\n" : " 0\n");
        }
    }
    if (watched) {
        family(out, "hostvigil_host_flapping", "gauge",
               "1 while the host changes state too often for alerts and recoveries.");
        for (const HostSample& s : hosts) {
            if (s.host->quality_known || s.host->flap_watched)
                out += "hostvigil_host_flapping" + s.labels + (s.host->flapping ? " 1\n" : " 0\n");
        }
    }
}

}  // namespace

std::string render_metrics(const ReportView& view) {
    const std::string station = "station=\"" + label_value(view.station) + "\"";
    // A host listed twice would give the same series twice, which makes the collector drop
    // the whole file: only its first entry is exported. Two texts that differ only in bytes
    // that are not UTF-8 give the same label, so the label decides.
    std::vector<HostSample> hosts;
    std::set<std::string> seen;
    for (const HostView& host : view.hosts) {
        std::string labels = "{" + station + ",host=\"" + label_value(host.host) + "\"}";
        if (seen.insert(labels).second)
            hosts.push_back({std::move(labels), &host});
    }

    std::string out;
    out.reserve(1024 + hosts.size() * 400);
    family(out, "hostvigil_host_up", "gauge", "1 when the host answered its last check.");
    for (const HostSample& s : hosts)
        out +=
            "hostvigil_host_up" + s.labels + (s.host->state == HostCondition::up ? " 1\n" : " 0\n");
    family(out, "hostvigil_host_rtt_seconds", "gauge",
           "Average round-trip time of the host's last answered ping.");
    for (const HostSample& s : hosts) {
        if (s.host->rtt_us >= 0)
            out += "hostvigil_host_rtt_seconds" + s.labels + " " +
                   number(static_cast<double>(s.host->rtt_us) / 1e6) + "\n";
    }
    family(out, "hostvigil_host_consecutive_failures", "gauge",
           "Failed checks of the host in a row.");
    for (const HostSample& s : hosts)
        out += "hostvigil_host_consecutive_failures" + s.labels + " " + whole(s.host->fail_count) +
               "\n";
    family(out, "hostvigil_host_alert_active", "gauge",
           "1 while an alert for the host is out and no recovery followed.");
    for (const HostSample& s : hosts)
        out += "hostvigil_host_alert_active" + s.labels +
               (s.host->state == HostCondition::alert ? " 1\n" : " 0\n");

    family(out, "hostvigil_host_state", "gauge",
           "The host's state: 0 up, 1 down, 2 alert, 3 unreachable (its parents are down).");
    for (const HostSample& s : hosts)
        out += "hostvigil_host_state" + s.labels + " " + whole(state_value(s.host->state)) + "\n";

    family(out, "hostvigil_host_muted", "gauge",
           "1 while the host is in a maintenance window or snoozed: checked, but no alert.");
    for (const HostSample& s : hosts)
        out += "hostvigil_host_muted" + s.labels + (s.host->muted.empty() ? " 0\n" : " 1\n");

    add_quality_families(out, hosts);

    family(out, "hostvigil_round_duration_seconds", "gauge",
           "How long the checks of the last round took.");
    out += "hostvigil_round_duration_seconds{" + station + "} " +
           number(static_cast<double>(view.round_duration_us) / 1e6) + "\n";
    family(out, "hostvigil_last_round_timestamp_seconds", "gauge",
           "When the last round started, in seconds since the epoch.");
    out +=
        "hostvigil_last_round_timestamp_seconds{" + station + "} " + whole(view.last_round) + "\n";
    // With the last round's start and duration, the interval tells how late the next round is:
    // a rule can find an instance that stopped without a fixed threshold per instance.
    family(out, "hostvigil_interval_seconds", "gauge",
           "Configured seconds between the end of one round and the start of the next.");
    out += "hostvigil_interval_seconds{" + station + "} " + whole(view.interval) + "\n";
    family(out, "hostvigil_offline", "gauge",
           "1 while the monitor's own uplinks do not answer and failed checks raise no alert.");
    out += "hostvigil_offline{" + station + "}" + (view.offline_since != 0 ? " 1\n" : " 0\n");
    family(out, "hostvigil_notifications_total", "counter",
           "Notices sent per channel and result since the instance started.");
    for (const SendCount& send : view.sends) {
        out += "hostvigil_notifications_total{" + station + ",channel=\"" +
               label_value(send.channel) + "\",result=\"" + label_value(send.result) + "\"} " +
               std::to_string(send.count) + "\n";
    }
    return out;
}

}  // namespace hv
